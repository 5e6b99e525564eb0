#pragma once

#include "Transport/VNCSocketReader.h"
#include "Transport/VNCTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// A TCP client connection over POSIX sockets: name resolution, a non-blocking connect bounded by a
// time-out, then blocking, buffered receives and contiguous sends (MSG_NOSIGNAL). A refused
// connection fails at once. States follow VNCTransportState; changes are delivered on the queue
// given to start().
//
// Threads: start() resolves and connects on a thread of its own. One receive (never two at once) may run alongside
// sends; sends are serialised so each one's bytes stay contiguous. cancel() may be called from any
// thread and wakes a blocked connect, receive or send.
class VNCTCPConnection : public std::enable_shared_from_this<VNCTCPConnection> {
public:
    static constexpr std::chrono::seconds defaultConnectTimeout{15};
    static constexpr size_t receiveBufferSize = 256 * 1024;
    // Reads of at least this much skip the buffer when it is empty.
    static constexpr size_t directReadThreshold = 8 * 1024;

    static std::shared_ptr<VNCTCPConnection> create(std::string host, uint16_t port,
                                                     std::chrono::milliseconds connectTimeout = defaultConnectTimeout);
    ~VNCTCPConnection();

    VNCTransportState state() const;
    void setStateUpdateHandler(VNCTransport::StateHandler handler);
    void start(const std::shared_ptr<VNCDispatchQueue>& queue);
    void cancel();

    // Copies at least `minimumLength` (unless the stream ends first) and at most `maximumLength`
    // bytes into `out`. `isComplete` is set when the peer closed the stream. Throws VNCNetworkError.
    size_t receive(uint8_t* out, size_t minimumLength, size_t maximumLength, bool& isComplete);
    // The bytes received but not yet read, for use in place; consume() drops them as a read would.
    std::span<const uint8_t> buffered() const { return reader_.buffered(); }
    void consume(size_t length) { reader_.consume(length); }
    void send(std::span<const uint8_t> data);

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

private:
    VNCTCPConnection(std::string host, uint16_t port, std::chrono::milliseconds connectTimeout);

    void connectOnThisThread();
    int connectOneAddress(const struct addrinfo* address, std::chrono::steady_clock::time_point deadline, int& error);
    void transition(VNCTransportState newState);

    const std::string host_;
    const uint16_t port_;
    const std::chrono::milliseconds connectTimeout_;

    mutable std::mutex stateMutex_;
    VNCTransportState state_;
    VNCTransport::StateHandler handler_;
    std::shared_ptr<VNCDispatchQueue> queue_;

    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;  // eventfd that interrupts a connect in progress
    std::atomic<bool> cancelled_{false};

    // The receive buffer belongs to the one reader the transport contract allows.
    VNCSocketReader reader_;

    std::mutex sendMutex_;
};

// The engine's own TCP transport over a VNCTCPConnection.
class NWConnectionTransport final : public VNCTransport {
public:
    explicit NWConnectionTransport(std::shared_ptr<VNCTCPConnection> connection);
    ~NWConnectionTransport() override;

    bool isTransportReady() const override;
    VNCTransportState transportState() const override;
    void setTransportStateHandler(StateHandler handler) override;
    void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) override;
    void cancelTransport() override;
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    std::span<const uint8_t> bufferedBytes() override { return connection->buffered(); }
    void consumeBuffered(size_t length) override { connection->consume(length); }
    void writeTransport(std::span<const uint8_t> data) override;

    const std::shared_ptr<VNCTCPConnection> connection;
};
