#pragma once

// TCP on 127.0.0.1 for the tests: free ports, client sockets, and scripted servers.

#include "Bytes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A free TCP port on 127.0.0.1 (bound to port 0, read back, released).
uint16_t freeTCPPort();

bool canConnect(uint16_t port);
bool waitForTCPPort(uint16_t port, std::chrono::milliseconds limit = 10s);

// A connected socket to 127.0.0.1:port, or -1.
int connectTo(uint16_t port);

bool sendAll(int fd, const void* data, size_t length);
bool sendAll(int fd, std::string_view text);
// Exactly `length` bytes, or what arrived before the peer closed or `limit` passed.
std::string receive(int fd, size_t length, std::chrono::milliseconds limit = 5s);

// Copies bytes both ways between two sockets until either side ends; then shuts both down.
void relay(int a, int b);

// One accepted connection, as a server script sees it. Sends and receives throw when the client
// has gone, which ends the script.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    void send(const std::vector<uint8_t>& bytes);
    void send(std::string_view text);
    // Exactly `count` bytes.
    std::vector<uint8_t> receive(size_t count);
    // Reads until the client closes; returns everything received.
    std::vector<uint8_t> receiveUntilClosed();
    void close();

private:
    int fd_;
};

// A TCP server on 127.0.0.1 that runs `script` on a thread of its own for every connection it
// accepts (closed after the script returns). Going, it ends every connection still open.
class LoopbackServer {
public:
    using Script = std::function<void(Peer&)>;
    explicit LoopbackServer(Script script, uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    int acceptedCount() const;
    // Waits until a client has come and every script has returned, so what they recorded may be read.
    void waitForScript();

private:
    void acceptLoop();

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
    int accepted_ = 0;
    int running_ = 0;
};

}  // namespace testsupport
