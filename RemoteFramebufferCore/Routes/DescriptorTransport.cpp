#include "Routes/DescriptorTransport.h"

#include "Support/VNCDispatchQueue.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

DescriptorTransport::Failure::Failure(Kind kind, size_t received, size_t expected, int errorNumber)
    : kind_(kind), received_(received), expected_(expected), errno_(errorNumber) {
    switch (kind) {
    case Kind::truncated:
        text_ = "The connection ended part-way through a message — " + std::to_string(received) +
                " bytes of an expected " + std::to_string(expected) + ".";
        break;
    case Kind::io: text_ = "The connection failed (error " + std::to_string(errorNumber) + ")."; break;
    case Kind::closed: text_ = "The connection was closed."; break;
    }
}

DescriptorTransport::Failure DescriptorTransport::Failure::truncated(size_t received, size_t expected) {
    return Failure(Kind::truncated, received, expected, 0);
}
DescriptorTransport::Failure DescriptorTransport::Failure::io(int errorNumber) {
    return Failure(Kind::io, 0, 0, errorNumber);
}
DescriptorTransport::Failure DescriptorTransport::Failure::closed() { return Failure(Kind::closed, 0, 0, 0); }

DescriptorTransport::DescriptorTransport(int descriptor, SyscallHook beforeEachSyscall)
    : socket_(std::make_shared<GuardedDescriptor>(descriptor, 1)),
      beforeEachSyscall_(std::move(beforeEachSyscall)),
      reader_(readBufferSize, directReadThreshold) {}

DescriptorTransport::~DescriptorTransport() = default;

bool DescriptorTransport::isTransportReady() const {
    return !cancelled_ && socket_->isOpen();
}

VNCTransportState DescriptorTransport::transportState() const {
    return isTransportReady() ? VNCTransportState::ready() : VNCTransportState::cancelled();
}

void DescriptorTransport::setTransportStateHandler(StateHandler handler) {
    std::lock_guard lock(lock_);
    stateHandler_ = std::move(handler);
}

void DescriptorTransport::startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) {
    // The socket is connected already; report that on the caller's queue.
    queue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const auto state = self->transportState();
        StateHandler handler;
        {
            std::lock_guard lock(self->lock_);
            handler = self->stateHandler_;
        }
        if (handler) handler(state);
    });
}

void DescriptorTransport::cancelTransport() {
    StateHandler handler;
    {
        std::lock_guard lock(lock_);
        if (cancelled_ || !socket_->isOpen()) return;
        cancelled_ = true;
        handler = stateHandler_;
    }
    socket_->shutdownBothWays();
    socket_->release();
    if (handler) handler(VNCTransportState::cancelled());
}

size_t DescriptorTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    if (minimumLength < 1) return 0;
    minimumLength = std::min(minimumLength, maximumLength);
    if (minimumLength < 1) return 0;

    std::lock_guard readLock(readMutex_);
    if (cancelled_) throw Failure::closed();
    bool guardClosed = false;
    const auto outcome = reader_.read(buffer, minimumLength, maximumLength, [&](iovec* parts, int count, int& error) {
        const auto receive = [&](int fd) {
            if (beforeEachSyscall_) beforeEachSyscall_(fd);
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            return ::recvmsg(fd, &message, 0);
        };
        ssize_t result = -1;
        if (!socket_->perform(receive, result, error)) {
            guardClosed = true;  // the descriptor is gone: this ends the read, reported as closed below
            error = EBADF;
            return ssize_t(-1);
        }
        return result;
    });
    if (guardClosed) throw Failure::closed();
    if (outcome.error != 0) throw Failure::io(outcome.error);
    if (outcome.ended) {
        if (outcome.count == 0) throw Failure::closed();
        throw Failure::truncated(outcome.count, minimumLength);
    }
    return outcome.count;
}

void DescriptorTransport::writeTransport(std::span<const uint8_t> data) {
    if (data.empty()) return;
    std::lock_guard writeLock(writeMutex_);
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t count = 0;
        int error = 0;
        const bool called = socket_->perform(
            [&](int fd) {
                if (beforeEachSyscall_) beforeEachSyscall_(fd);
                return ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            },
            count, error);
        if (!called || count == 0) throw Failure::closed();
        if (count > 0) {
            sent += static_cast<size_t>(count);
        } else if (error != EINTR) {
            throw Failure::io(error);
        }
    }
}
