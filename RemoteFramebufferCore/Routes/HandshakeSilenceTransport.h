#pragma once

#include <atomic>

#include "Transport/VNCTransport.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

// Wraps a connected transport and fails its first reads if the peer has not sent a single byte within
// `timeout` seconds. A repeater, an SSH server or a caller that accepts the connection but has nothing
// behind it would otherwise leave the handshake waiting for the RFB version forever.
//
// Until the first read succeeds, each read runs the wrapped read on a helper thread (into a buffer of
// its own) and races it against its own deadline; once anything has been heard, reads pass straight
// through. The watchdog never cancels the wrapped transport: a read left behind by a deadline ends
// when the transport's owner cancels it. Writes never count as hearing anything.
class HandshakeSilenceTransport final : public VNCTransport {
public:
    static constexpr double defaultTimeout = 20.0;

    class Failure : public std::exception {
    public:
        enum class Kind { silent };

        static Failure silent(double seconds);

        Kind kind() const { return Kind::silent; }
        double seconds() const { return seconds_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        explicit Failure(double seconds);
        double seconds_;
        std::string text_;
    };

    explicit HandshakeSilenceTransport(std::shared_ptr<VNCTransport> wrapping, double timeout = defaultTimeout);

    const std::shared_ptr<VNCTransport>& underlying() const { return wrapped_; }
    double timeout() const { return timeout_; }

    bool isTransportReady() const override { return wrapped_->isTransportReady(); }
    VNCTransportState transportState() const override { return wrapped_->transportState(); }
    void setTransportStateHandler(StateHandler handler) override { wrapped_->setTransportStateHandler(std::move(handler)); }
    void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) override { wrapped_->startTransport(queue); }
    void cancelTransport() override { wrapped_->cancelTransport(); }
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    // Only once the server has been heard: before, every read goes through the watchdog.
    std::span<const uint8_t> bufferedBytes() override {
        return hasHeardAnything_.load(std::memory_order_acquire) ? wrapped_->bufferedBytes() : std::span<const uint8_t>{};
    }
    void consumeBuffered(size_t length) override { wrapped_->consumeBuffered(length); }
    void writeTransport(std::span<const uint8_t> data) override { wrapped_->writeTransport(data); }

private:
    const std::shared_ptr<VNCTransport> wrapped_;
    const double timeout_;
    // Read on every call; an atomic keeps the pass-through after the first byte free of locks.
    std::atomic<bool> hasHeardAnything_{false};
};
