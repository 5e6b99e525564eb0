/*
 * Implements both ends of an in-memory transport. The test's server calls send and closeFromServer
 * to fill a byte queue that the client's readTransport drains. Each client writeTransport call
 * adds a whole message that the test pulls with nextWrite or takeWrites. One mutex guards every
 * queue and flag, and one condition variable wakes all waiters after each change. Cancelling or
 * closing makes blocked reads fail.
 */
#include "ScriptedServerTransport.h"

#include "Connection/VNCError.h"

#include <algorithm>

namespace testsupport {

void ScriptedServerTransport::send(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        toClient_.insert(toClient_.end(), bytes.begin(), bytes.end());
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once;
    // notify_all because a reader and a nextWrite waiter may both be blocked.
    changed_.notify_all();
}

void ScriptedServerTransport::sendUInt16(uint16_t value) { send(be16(value)); }
void ScriptedServerTransport::sendUInt32(uint32_t value) { send(be32(value)); }

void ScriptedServerTransport::closeFromServer() {
    {
        std::lock_guard lock(mutex_);
        serverClosed_ = true;
    }
    changed_.notify_all();
}

// Waits at most `wait` and returns early on cancellation; a write queued before cancelling is
// still handed out, since only an empty queue yields nullopt.
std::optional<std::vector<uint8_t>> ScriptedServerTransport::nextWrite(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !fromClient_.empty() || cancelled_; });
    if (fromClient_.empty()) return std::nullopt;
    auto write = std::move(fromClient_.front());
    fromClient_.pop_front();
    return write;
}

std::vector<std::vector<uint8_t>> ScriptedServerTransport::takeWrites() {
    std::lock_guard lock(mutex_);
    // Moves the queued writes out in arrival order, leaving the queue empty.
    std::vector<std::vector<uint8_t>> writes(std::make_move_iterator(fromClient_.begin()),
                                             std::make_move_iterator(fromClient_.end()));
    fromClient_.clear();
    return writes;
}

bool ScriptedServerTransport::wasCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

size_t ScriptedServerTransport::unreadByteCount() const {
    std::lock_guard lock(mutex_);
    return toClient_.size();
}

bool ScriptedServerTransport::isTransportReady() const {
    std::lock_guard lock(mutex_);
    return !cancelled_;
}

VNCTransportState ScriptedServerTransport::transportState() const {
    return isTransportReady() ? VNCTransportState::ready() : VNCTransportState::cancelled();
}

void ScriptedServerTransport::setTransportStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Runs once: a second call returns before touching the handler. The handler is copied under the
// lock but called after it is released, so a handler that calls back into this transport does not
// block on the non-recursive mutex.
void ScriptedServerTransport::cancelTransport() {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        handler = handler_;
    }
    changed_.notify_all();
    if (handler) handler(VNCTransportState::cancelled());
}

size_t ScriptedServerTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    std::unique_lock lock(mutex_);
    // A minimum of 0 is treated as 1, so a read never returns with nothing.
    changed_.wait(lock, [&] { return toClient_.size() >= std::max<size_t>(minimumLength, 1) || serverClosed_ || cancelled_; });
    // Bytes sent before closeFromServer are still delivered: with 6 queued, a read of minimum 4
    // and maximum 10 returns 6 even after the close, while with 2 queued it throws.
    if (cancelled_ || toClient_.size() < std::max<size_t>(minimumLength, 1)) {
        throw VNCConnectionError(VNCConnectionError::Kind::closed);
    }
    // Returns at most maximumLength bytes and leaves the rest queued for the next read.
    const size_t count = std::min(maximumLength, toClient_.size());
    std::copy_n(toClient_.begin(), count, buffer);
    toClient_.erase(toClient_.begin(), toClient_.begin() + static_cast<ptrdiff_t>(count));
    return count;
}

void ScriptedServerTransport::writeTransport(std::span<const uint8_t> data) {
    {
        std::lock_guard lock(mutex_);
        // Writes fail once either side has ended, as on a closed socket; each accepted write is
        // kept as its own message.
        if (cancelled_ || serverClosed_) throw VNCConnectionError(VNCConnectionError::Kind::closed);
        fromClient_.emplace_back(data.begin(), data.end());
    }
    changed_.notify_all();
}

}  // namespace testsupport
