#include "Transport/VNCTCPConnection.h"

#include "Connection/VNCError.h"
#include "Support/VNCDispatchQueue.h"
#include "Transport/VNCNetworkError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

std::shared_ptr<VNCTCPConnection> VNCTCPConnection::create(std::string host, uint16_t port,
                                                           std::chrono::milliseconds connectTimeout) {
    return std::shared_ptr<VNCTCPConnection>(new VNCTCPConnection(std::move(host), port, connectTimeout));
}

VNCTCPConnection::VNCTCPConnection(std::string host, uint16_t port, std::chrono::milliseconds connectTimeout)
    : host_(std::move(host)), port_(port), connectTimeout_(connectTimeout), reader_(receiveBufferSize, directReadThreshold) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

VNCTCPConnection::~VNCTCPConnection() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

VNCTransportState VNCTCPConnection::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

void VNCTCPConnection::setStateUpdateHandler(VNCTransport::StateHandler handler) {
    std::lock_guard lock(stateMutex_);
    handler_ = std::move(handler);
}

void VNCTCPConnection::transition(VNCTransportState newState) {
    VNCTransport::StateHandler handler;
    std::shared_ptr<VNCDispatchQueue> queue;
    {
        std::lock_guard lock(stateMutex_);
        auto current = state_.kind;
        // Final states stay final.
        if (current == VNCTransportState::Kind::cancelled || current == VNCTransportState::Kind::failed) return;
        state_ = newState;
        handler = handler_;
        queue = queue_;
    }
    if (!handler) return;
    if (queue) {
        queue->async([handler = std::move(handler), newState] { handler(newState); });
    } else {
        handler(newState);
    }
}

void VNCTCPConnection::start(const std::shared_ptr<VNCDispatchQueue>& queue) {
    {
        std::lock_guard lock(stateMutex_);
        if (state_.kind != VNCTransportState::Kind::setup) return;
        queue_ = queue;
    }
    transition(VNCTransportState::preparing());
    std::thread([self = shared_from_this()] { self->connectOnThisThread(); }).detach();
}

void VNCTCPConnection::cancel() {
    if (cancelled_.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    int fd = fd_.load();
    // shutdown wakes a blocked recv or send without closing a descriptor another call still uses.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    transition(VNCTransportState::cancelled());
}

void VNCTCPConnection::connectOnThisThread() {
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout_;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port_);
    int resolved = getaddrinfo(host_.c_str(), service.c_str(), &hints, &addresses);
    int resolverErrno = errno;
    if (cancelled_) {
        if (addresses) freeaddrinfo(addresses);
        return;
    }
    if (resolved != 0) {
        transition(VNCTransportState::failed(std::make_exception_ptr(VNCNetworkError::dns(resolved, resolverErrno))));
        return;
    }
    int lastError = ETIMEDOUT;
    int fd = -1;
    for (auto* address = addresses; address && fd < 0 && !cancelled_; address = address->ai_next) {
        if (std::chrono::steady_clock::now() >= deadline) {
            lastError = ETIMEDOUT;
            break;
        }
        fd = connectOneAddress(address, deadline, lastError);
    }
    freeaddrinfo(addresses);
    if (cancelled_) {
        if (fd >= 0) ::close(fd);
        return;
    }
    if (fd < 0) {
        transition(VNCTransportState::failed(std::make_exception_ptr(VNCNetworkError::posix(lastError))));
        return;
    }
    fd_.store(fd);
    if (cancelled_) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    transition(VNCTransportState::ready());
}

int VNCTCPConnection::connectOneAddress(const struct addrinfo* address, std::chrono::steady_clock::time_point deadline,
                                        int& error) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (result != 0 && errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    while (result != 0) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(remaining.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (cancelled_ || fds[1].revents) {
            ::close(fd);
            error = ECANCELED;
            return -1;
        }
        if (ready == 0) continue;
        int socketError = 0;
        socklen_t length = sizeof socketError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
        if (socketError != 0) {
            error = socketError;
            ::close(fd);
            return -1;
        }
        result = 0;
    }
    // Back to blocking I/O: reads and writes block on their own threads; cancel() shuts the socket down.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // input must not wait for Nagle
    return fd;
}

size_t VNCTCPConnection::receive(uint8_t* out, size_t minimumLength, size_t maximumLength, bool& isComplete) {
    // No lock: the engine never has two reads outstanding, and nothing else touches the buffer.
    isComplete = false;
    const int fd = fd_.load();
    if (fd < 0 || cancelled_) throw VNCNetworkError::posix(cancelled_ ? ECANCELED : ENOTCONN);
    const auto outcome = reader_.read(out, minimumLength, maximumLength, [fd](iovec* parts, int count, int& error) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 0) error = errno;
        return got;
    });
    if (outcome.error != 0) throw VNCNetworkError::posix(cancelled_ ? ECANCELED : outcome.error);
    isComplete = outcome.ended;
    return outcome.count;
}

void VNCTCPConnection::send(std::span<const uint8_t> data) {
    std::lock_guard lock(sendMutex_);
    const int fd = fd_.load();
    if (fd < 0 || cancelled_) throw VNCNetworkError::posix(cancelled_ ? ECANCELED : ENOTCONN);
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw VNCNetworkError::posix(errno);
        }
        sent += static_cast<size_t>(n);
    }
}

NWConnectionTransport::NWConnectionTransport(std::shared_ptr<VNCTCPConnection> c) : connection(std::move(c)) {}

NWConnectionTransport::~NWConnectionTransport() { connection->setStateUpdateHandler(nullptr); }

bool NWConnectionTransport::isTransportReady() const {
    return connection->state().kind == VNCTransportState::Kind::ready;
}

VNCTransportState NWConnectionTransport::transportState() const { return connection->state(); }

void NWConnectionTransport::setTransportStateHandler(StateHandler handler) {
    connection->setStateUpdateHandler(std::move(handler));
}

void NWConnectionTransport::startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) { connection->start(queue); }

void NWConnectionTransport::cancelTransport() { connection->cancel(); }

size_t NWConnectionTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    bool isComplete = false;
    size_t count = connection->receive(buffer, minimumLength, maximumLength, isComplete);
    // End of stream fails the read even when bytes came with it.
    if (isComplete) throw VNCError::connection(VNCConnectionError::Kind::closed);
    if (count == 0) throw VNCError::protocol(VNCProtocolError::Kind::noData);
    if (count < minimumLength || count > maximumLength) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    return count;
}

void NWConnectionTransport::writeTransport(std::span<const uint8_t> data) { connection->send(data); }
