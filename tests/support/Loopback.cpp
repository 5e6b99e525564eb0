/*
 * Provides loopback TCP helpers for the tests: free ports, client connections, sends and receives
 * that retry on EINTR, a two-way relay, and a scripted server. LoopbackServer binds and listens in
 * its constructor, then an accept thread polls the listener together with one end of a socketpair
 * and starts a worker thread per connection that runs the script on a Peer. The open sockets,
 * workers and counters are shared between these threads under mutex_. The destructor writes to the
 * socketpair to end the accept loop before it shuts the open sockets and joins the workers.
 */
#include "Loopback.h"

#include "TestProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back before
// the socket is closed.
uint16_t freeTCPPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(port);
    // When the connection fails, the socket is closed here and -1 is returned, so callers close
    // only descriptors that are 0 or above.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Nagle's algorithm is turned off so that small protocol messages go out at once instead of
    // waiting to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool canConnect(uint16_t port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool waitForTCPPort(uint16_t port, std::chrono::milliseconds limit) {
    // Tries a connection every 20 ms until one succeeds or the limit passes; each probe connection
    // is closed at once.
    return waitUntil([port] { return canConnect(port); }, limit, 20ms);
}

bool sendAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A failed send other than EINTR, or a send of zero bytes, means the peer is gone; after a
        // partial send the loop sends the rest.
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool sendAll(int fd, std::string_view text) { return sendAll(fd, text.data(), text.size()); }

std::string receive(int fd, size_t length, std::chrono::milliseconds limit) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < length) {
        // The remaining time is worked out afresh each round, so several partial reads share one
        // deadline: with a 5 s limit and a first chunk after 2 s, the next poll waits at most
        // about 3 s.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error only loops again; the deadline check above ends the loop.
        if (::poll(&p, 1, int(remaining.count())) <= 0) continue;
        char chunk[65536];
        // Asks for no more than is still missing, so bytes past `length` stay in the socket for a
        // later read.
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, length - bytes.size()), 0);
        if (n <= 0) break;
        bytes.append(chunk, size_t(n));
    }
    return bytes;
}

void relay(int a, int b) {
    // Each direction copies until its source ends or its destination fails, then half-closes both
    // sockets, which passes end-of-stream on to the other side.
    auto pump = [](int from, int to) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(to, chunk, size_t(n))) break;
        }
        ::shutdown(to, SHUT_WR);
        ::shutdown(from, SHUT_RD);
    };
    // The reverse direction runs on a second thread, and relay returns only after both directions
    // have ended.
    std::thread other([&] { pump(b, a); });
    pump(a, b);
    other.join();
}

void Peer::send(const std::vector<uint8_t>& bytes) {
    if (!sendAll(fd_, bytes.data(), bytes.size())) throw std::runtime_error("peer send failed");
}

void Peer::send(std::string_view text) {
    if (!sendAll(fd_, text)) throw std::runtime_error("peer send failed");
}

// Unlike the free receive, this blocks with no time limit and throws when the client closes before
// `count` bytes have arrived, which ends the script.
std::vector<uint8_t> Peer::receive(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd_, bytes.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("peer receive failed");
        got += size_t(n);
    }
    return bytes;
}

std::vector<uint8_t> Peer::receiveUntilClosed() {
    std::vector<uint8_t> all;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // An orderly close and a read error both end the loop here; the two are not told apart.
        if (n <= 0) return all;
        all.insert(all.end(), buffer, buffer + n);
    }
}

// Only shuts the socket down; the descriptor stays open until the worker closes it after taking it
// out of open_.
void Peer::close() { ::shutdown(fd_, SHUT_RDWR); }

LoopbackServer::LoopbackServer(Script script, uint16_t port) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = loopback(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on loopback");
    }
    // With port 0 the kernel's choice is read back, so port() reports the real port.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    ::send(wake_[1], "x", 1, MSG_NOSIGNAL);
    acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // ends scripts blocked on their client
        workers.swap(workers_);
    }
    // Workers are joined outside the lock, because each worker takes mutex_ to remove its
    // descriptor before it returns.
    for (auto& worker : workers) worker.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LoopbackServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Blocks with no timeout; only a new connection or the wake byte makes it return.
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake byte is checked first, so once the destructor has begun, no further connection
        // is accepted.
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        // accepted_ and running_ are raised before the worker starts, so waitForScript cannot see
        // running_ at zero between the accept and the start of the script.
        ++accepted_;
        ++running_;
        open_.push_back(fd);
        workers_.emplace_back([this, fd] {
            Peer peer(fd);
            try {
                script_(peer);
            } catch (const std::exception&) {
                // The client may close first; the test judges by what the client reports.
            }
            {
                std::lock_guard inner(mutex_);
                // The descriptor leaves open_ and is closed under the same lock the destructor
                // holds while shutting sockets, so the destructor never shuts a number that is
                // already closed.
                std::erase(open_, fd);
                ::close(fd);
                --running_;
            }
            // Wakes waitForScript, which returns once running_ is back to zero.
            finished_.notify_all();
        });
    }
}

int LoopbackServer::acceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void LoopbackServer::waitForScript() {
    std::unique_lock lock(mutex_);
    // The accepted_ > 0 condition keeps a wait that starts before any client connects from
    // returning at once.
    finished_.wait(lock, [&] { return accepted_ > 0 && running_ == 0; });
}

}  // namespace testsupport
