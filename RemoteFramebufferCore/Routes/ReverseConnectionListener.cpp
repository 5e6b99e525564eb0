/*
 * Listens on an IPv4 address for a server that calls in and hands the accepted socket to the
 * caller as a DescriptorTransport. accept runs the blocking poll on the listener's own serial
 * queue and waits on a future for the result. cancel sets a flag and writes to one end of a socket
 * pair that the poll also watches, so a waiting accept ends with a cancelled Failure. Descriptors
 * are closed once, either on the queue after any wait in progress or by the destructor.
 */
#include "Routes/ReverseConnectionListener.h"

#include "Routes/DescriptorTransport.h"
#include "Support/VNCDispatchQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ReverseConnectionListener::Failure::Failure(Kind kind, int errorNumber, uint16_t port)
    : kind_(kind), errno_(errorNumber), port_(port) {
    const std::string e = std::to_string(errorNumber);
    const std::string p = std::to_string(port);
    switch (kind) {
    case Kind::cannotCreateSocket: text_ = "cannotCreateSocket(errno: " + e + ")"; break;
    case Kind::cannotBind:
        // Binding below 1024 without privilege fails with EACCES or EPERM; other errors get the
        // generic text. Example: port 80 refused with EACCES gives the administrator message.
        if (errorNumber == EACCES || errorNumber == EPERM) {
            text_ = "Not allowed to listen on port " + p +
                    ". This computer lets only the administrator listen on ports below 1024; choose a higher port.";
        } else {
            text_ = "Could not listen on port " + p + " (error " + e + ").";
        }
        break;
    case Kind::cannotListen: text_ = "cannotListen(errno: " + e + ")"; break;
    case Kind::cannotResolveBoundPort: text_ = "cannotResolveBoundPort(errno: " + e + ")"; break;
    case Kind::acceptFailed: text_ = "acceptFailed(errno: " + e + ")"; break;
    case Kind::cancelled: text_ = "cancelled"; break;
    }
}

ReverseConnectionListener::Failure ReverseConnectionListener::Failure::make(Kind kind, int errorNumber, uint16_t port) {
    return Failure(kind, errorNumber, port);
}

ReverseConnectionListener::ReverseConnectionListener(uint16_t port, const std::string& address, int backlog) {
    using K = Failure::Kind;
    // Non-blocking, so an accept after a caller that gave up cannot block the wait.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) throw Failure::make(K::cannotCreateSocket, errno);
    // Every failure after the socket exists goes through fail, which closes the listener first so
    // no exit from the constructor leaks it.
    auto fail = [listener](K kind, int error, uint16_t failedPort = 0) {
        ::close(listener);
        return Failure::make(kind, error, failedPort);
    };

    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    // Only dotted IPv4 text parses; anything else is reported as cannotBind with EINVAL.
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) throw fail(K::cannotBind, EINVAL, port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        throw fail(K::cannotBind, errno, port);
    }
    if (::listen(listener, backlog) != 0) throw fail(K::cannotListen, errno);

    // Reads back the bound port, so a requested port of 0 reports the port the system chose.
    sockaddr_in actual{};
    socklen_t length = sizeof actual;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&actual), &length) != 0) {
        throw fail(K::cannotResolveBoundPort, errno);
    }

    // pair[0] is polled in waitForCaller and pair[1] is written by cancel; members are assigned
    // only after this last step succeeds.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw fail(K::cannotCreateSocket, errno);

    port_ = ntohs(actual.sin_port);
    listenDescriptor_ = listener;
    wakeRead_ = pair[0];
    wakeWrite_ = pair[1];
    queue_ = std::make_unique<VNCDispatchQueue>("com.remoteframebuffer.reverse-listener");
}

ReverseConnectionListener::~ReverseConnectionListener() {
    cancel();
    queue_.reset();  // waits for a wait in progress; drops the closing work if it has not run
    closeDescriptors();
}

// Only the first call acts. The byte wakes a poll in progress, and MSG_DONTWAIT keeps the send
// from blocking.
void ReverseConnectionListener::cancel() {
    {
        std::lock_guard lock(lock_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    const uint8_t wake = 1;
    [[maybe_unused]] auto written = ::send(wakeWrite_, &wake, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The wait runs on the same serial queue, so the descriptors outlive it.
    if (queue_) queue_->async([this] { closeDescriptors(); });
}

// The flag makes the close queued by cancel and the destructor's call close the descriptors once.
void ReverseConnectionListener::closeDescriptors() {
    {
        std::lock_guard lock(lock_);
        if (descriptorsClosed_) return;
        descriptorsClosed_ = true;
    }
    ::close(wakeWrite_);
    ::close(wakeRead_);
    ::close(listenDescriptor_);
}

std::shared_ptr<DescriptorTransport> ReverseConnectionListener::accept() {
    std::promise<int> accepted;
    auto result = accepted.get_future();
    // accepted is captured by reference; this thread stays in result.get() until the task sets it,
    // so the promise outlives its use there.
    queue_->async([this, &accepted] {
        try {
            accepted.set_value(waitForCaller());
        } catch (const Failure& failure) {
            accepted.set_exception(std::make_exception_ptr(failure));  // a copy this thread keeps no share in
        } catch (...) {
            accepted.set_exception(std::current_exception());
        }
    });
    const int descriptor = result.get();
    int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // input must not wait for Nagle
    return std::make_shared<DescriptorTransport>(descriptor);
}

int ReverseConnectionListener::waitForCaller() {
    using K = Failure::Kind;
    auto isCancelled = [this] {
        std::lock_guard lock(lock_);
        return cancelled_;
    };
    for (;;) {
        if (isCancelled()) throw Failure::make(K::cancelled);
        pollfd fds[2] = {{listenDescriptor_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throw Failure::make(isCancelled() ? K::cancelled : K::acceptFailed, error);
        }
        // Any event on the wake end, data or hangup, counts as cancellation.
        if (fds[1].revents != 0) throw Failure::make(K::cancelled);
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
        const int descriptor = ::accept4(listenDescriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) return descriptor;
        const int error = errno;
        // The listener is non-blocking, so a caller that vanished between poll and accept4 gives
        // EAGAIN or ECONNABORTED and the loop polls again instead of blocking.
        if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EWOULDBLOCK) continue;
        throw Failure::make(isCancelled() ? K::cancelled : K::acceptFailed, error);
    }
}
