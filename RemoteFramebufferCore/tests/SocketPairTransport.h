#pragma once

#include "Transport/VNCTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <utility>

// A ready VNCTransport over one end of a connected socket (a socketpair in the tests). Counts what it
// was asked to do, so a test can tell that nothing was read or written.
class SocketPairTransport final : public VNCTransport {
public:
    explicit SocketPairTransport(int descriptor) : descriptor_(descriptor) {}
    ~SocketPairTransport() override { close(descriptor_); }

    // Two connected descriptors: the first for a SocketPairTransport, the second for the test's peer.
    static std::pair<int, int> makePair() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair failed");
        return {pair[0], pair[1]};
    }

    bool wasCancelled() const { return cancelled_; }
    int operations() const { return operations_; }

    bool isTransportReady() const override { return !cancelled_; }
    VNCTransportState transportState() const override {
        return cancelled_ ? VNCTransportState::cancelled() : VNCTransportState::ready();
    }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {
        if (!cancelled_.exchange(true)) shutdown(descriptor_, SHUT_RDWR);
    }
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        ++operations_;
        size_t got = 0;
        while (got < std::max<size_t>(minimumLength, 1)) {
            if (cancelled_) throw std::runtime_error("cancelled");
            const ssize_t n = recv(descriptor_, buffer + got, maximumLength - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the peer closed the socket");
            got += static_cast<size_t>(n);
        }
        return got;
    }
    void writeTransport(std::span<const uint8_t> data) override {
        ++operations_;
        std::lock_guard lock(writeMutex_);
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(descriptor_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<size_t>(n);
        }
    }

private:
    const int descriptor_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> operations_{0};
    std::mutex writeMutex_;
};
