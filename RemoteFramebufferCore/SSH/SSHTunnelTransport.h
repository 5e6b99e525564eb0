#pragma once

#include "Transport/VNCTransport.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

class SSHTunnelSession;

// An error reported by the SSH library, with its own text.
class SSHLibraryError : public std::exception {
public:
    explicit SSHLibraryError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// A VNCTransport over the forwarded channel of an SSH tunnel. Closing it closes the SSH connection
// too: one tunnel carries exactly one channel.
//
// Reads are served from bytes the tunnel's thread has already taken off the channel (a small read
// with data waiting costs no system call); writes are handed to the tunnel's thread in pieces of at
// most 32768 bytes, each awaited before the next. Threads: one read may run alongside writes; a
// second read while one waits fails with concurrentRead. cancelTransport() may come from any thread.
class SSHTunnelTransport final : public VNCTransport {
public:
    class Failure : public std::exception {
    public:
        enum class Kind { truncated, closed, concurrentRead };

        static Failure truncated(size_t received, size_t expected);
        static Failure make(Kind kind);

        Kind kind() const { return kind_; }
        size_t received() const { return received_; }
        size_t expected() const { return expected_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Failure(Kind kind, size_t received, size_t expected);
        Kind kind_;
        size_t received_ = 0;
        size_t expected_ = 0;
        std::string text_;
    };

    static constexpr size_t writePieceSize = 32768;

    explicit SSHTunnelTransport(std::shared_ptr<SSHTunnelSession> session);
    ~SSHTunnelTransport() override;  // cancels

    bool isTransportReady() const override;
    VNCTransportState transportState() const override;
    void setTransportStateHandler(StateHandler handler) override;
    void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) override;
    void cancelTransport() override;
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    void writeTransport(std::span<const uint8_t> data) override;

private:
    const std::shared_ptr<SSHTunnelSession> session_;
    std::mutex writeMutex_;  // one write at a time, so each write's bytes stay contiguous
};
