#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A one-client RFB server side on 127.0.0.1 whose behaviour is a script run on its own thread.
class LoopbackServer {
public:
    class Peer {
    public:
        explicit Peer(int fd) : fd_(fd) {}
        // Loops because send may take fewer bytes than offered; MSG_NOSIGNAL turns a closed client
        // into an exception instead of SIGPIPE.
        void send(const std::vector<uint8_t>& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) throw std::runtime_error("peer send failed");
                sent += size_t(n);
            }
        }
        void send(const std::string& text) { send(std::vector<uint8_t>(text.begin(), text.end())); }
        // Returns exactly count bytes; an early close (recv returning 0) or an error throws.
        std::vector<uint8_t> receive(size_t count) {
            std::vector<uint8_t> bytes(count);
            size_t got = 0;
            while (got < count) {
                ssize_t n = ::recv(fd_, bytes.data() + got, count - got, 0);
                if (n <= 0) throw std::runtime_error("peer receive failed");
                got += size_t(n);
            }
            return bytes;
        }
        // Reads until the client closes; returns everything received.
        std::vector<uint8_t> receiveUntilClosed() {
            std::vector<uint8_t> all;
            uint8_t buffer[4096];
            for (;;) {
                // Both an orderly close (0) and an error end the loop with what arrived so far.
                ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) return all;
                all.insert(all.end(), buffer, buffer + n);
            }
        }
        // Only shuts the socket down; the thread closes the descriptor after the script returns.
        void close() { ::shutdown(fd_, SHUT_RDWR); }

    private:
        int fd_;
    };

    // The zeroed address leaves port 0, so the kernel assigns one, read back with getsockname; the
    // backlog is 1 for the one client.
    explicit LoopbackServer(std::function<void(Peer&)> script) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 1) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            // If the listener is shut down before a client connects, accept fails and the script
            // never runs.
            int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) return;
            Peer peer(fd);
            // Exceptions from Peer are swallowed so the thread ends quietly and the descriptor
            // still gets closed.
            try {
                script(peer);
            } catch (const std::exception&) {
                // The client may close first; the test judges by what the client reports.
            }
            ::close(fd);
        });
    }

    // Shutting the listener first lets a still-waiting accept return, so the join below does not
    // hang when no client connected.
    ~LoopbackServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        waitForScript();
        ::close(listenFd_);
    }

    // Waits until the script has finished, so what it recorded may be read.
    void waitForScript() {
        // The joinable check lets this run again from the destructor after an explicit call.
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Wire helpers for scripts.
inline std::vector<uint8_t> be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
// Most significant byte first, as RFB sends integers.
inline std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Takes the left side by value and appends the right, so chains like be16(a) + be32(b) build one
// message.
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
