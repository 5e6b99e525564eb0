/*
 * Runs the repeater preamble over a VNCTCPConnection by turning each callback-driven step into a
 * blocking call: start waits for the connection to be ready, receiveExactly reads the greeting and
 * send writes the block. Each step makes its own PreambleContinuation, which the state handler, a
 * deadline on the shared timer queue and the cancellation token race to settle. The calling thread
 * blocks in wait() and rethrows whichever outcome came first. connect runs start and then
 * performPreamble, and cancels the connection on any failure.
 */
#include "Routes/RepeaterTransport.h"

#include "Connection/VNCError.h"
#include "Support/VNCDispatchQueue.h"
#include "Transport/VNCNetworkError.h"
#include "Transport/VNCTCPConnection.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// One pending wait that settles exactly once: the first outcome wins, later ones are dropped, and its
// deadline is cancelled. Nothing is woken and no work item is cancelled under the lock.
class PreambleContinuation {
public:
    void succeed() { settle(nullptr); }
    void fail(std::exception_ptr error) { settle(std::move(error)); }

    // Returns whether this call settled the wait.
    bool settle(std::exception_ptr error) {
        // A later settle returns false and leaves error_ alone, so a timeout firing after success,
        // or a receive returning after a timeout, is dropped.
        std::shared_ptr<VNCWorkItem> deadline;
        {
            std::lock_guard lock(mutex_);
            if (settled_) return false;
            settled_ = true;
            error_ = std::move(error);
            deadline = std::move(deadline_);
        }
        if (deadline) deadline->cancel();
        settledSignal_.notify_all();
        return true;
    }

    // Covers the race where the wait settled before the deadline was handed over: the item is then
    // cancelled at once instead of being kept.
    void offerDeadline(std::shared_ptr<VNCWorkItem> item) {
        {
            std::lock_guard lock(mutex_);
            if (!settled_) {
                deadline_ = std::move(item);
                return;
            }
        }
        item->cancel();
    }

    // Blocks until settled; throws the failure, if any.
    void wait() {
        std::exception_ptr error;
        {
            std::unique_lock lock(mutex_);
            settledSignal_.wait(lock, [&] { return settled_; });
            error = std::exchange(error_, nullptr);  // the waiter alone holds what it throws
        }
        if (error) std::rethrow_exception(error);
    }

private:
    std::mutex mutex_;
    std::condition_variable settledSignal_;
    bool settled_ = false;
    std::exception_ptr error_;
    std::shared_ptr<VNCWorkItem> deadline_;
};

class OneShot {
public:
    // True only for the first call; start uses it so only the first waiting state arms the path
    // deadline and later ones do not restart the clock.
    bool raise() {
        std::lock_guard lock(mutex_);
        return !std::exchange(raised_, true);
    }

private:
    std::mutex mutex_;
    bool raised_ = false;
};

// A function-local static, created on first use and shared by every preamble in the process.
const std::shared_ptr<VNCDispatchQueue>& timerQueue() {
    static const auto queue = std::make_shared<VNCDispatchQueue>("com.remoteframebuffer.repeater-preamble.timer");
    return queue;
}

// Example: 15.0 becomes 15 seconds and 0.25 becomes 250 milliseconds, in steady_clock ticks.
std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// A waiting connection fails at once for reasons that waiting cannot mend.
bool failsAtOnceWhileWaiting(const std::exception_ptr& error) {
    // A null error, or one that is not a VNCNetworkError, falls through to false, so the
    // connection keeps waiting up to pathWaitingLimit.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const VNCNetworkError& e) {
        if (e.domain() == VNCNetworkError::Domain::dns) return true;
        return e.code() == ENETDOWN || e.code() == ECONNRESET || e.code() == ECONNREFUSED;
    } catch (...) {
    }
    return false;
}

// A null token yields an empty registration. The callback holds the connection only weakly, and
// fails the wait before cancelling it, so OperationCancelled wins over the cancelled state or
// receive error that the cancel then causes.
CancellationToken::Registration whenCancelled(const std::shared_ptr<CancellationToken>& token,
                                              const std::shared_ptr<PreambleContinuation>& wait,
                                              const std::shared_ptr<VNCTCPConnection>& connection) {
    if (!token) return {};
    return token->onCancel([wait, weak = std::weak_ptr(connection)] {
        wait->fail(std::make_exception_ptr(OperationCancelled()));
        if (auto c = weak.lock()) c->cancel();  // wakes a blocked receive or send
    });
}

}  // namespace

RepeaterTransport::Failure::Failure(Kind kind) : kind_(kind) {}

RepeaterTransport::Failure RepeaterTransport::Failure::invalidPort(uint16_t port) {
    Failure f(Kind::invalidPort);
    f.port_ = port;
    f.finish();
    return f;
}

RepeaterTransport::Failure RepeaterTransport::Failure::timedOutAwaitingBanner(double seconds) {
    Failure f(Kind::timedOutAwaitingBanner);
    f.seconds_ = seconds;
    f.finish();
    return f;
}

RepeaterTransport::Failure RepeaterTransport::Failure::pathNeverBecameReady(double seconds, std::exception_ptr lastReason) {
    Failure f(Kind::pathNeverBecameReady);
    f.seconds_ = seconds;
    f.lastReason_ = std::move(lastReason);
    f.finish();
    return f;
}

RepeaterTransport::Failure RepeaterTransport::Failure::closedDuringPreamble() {
    Failure f(Kind::closedDuringPreamble);
    f.finish();
    return f;
}

RepeaterTransport::Failure RepeaterTransport::Failure::noBanner() {
    Failure f(Kind::noBanner);
    f.finish();
    return f;
}

// Seconds are truncated, not rounded: 15.0 prints as 15 and 2.9 as 2.
void RepeaterTransport::Failure::finish() {
    const std::string wholeSeconds = std::to_string(static_cast<long long>(seconds_));
    switch (kind_) {
    case Kind::invalidPort: text_ = "Enter the port the repeater listens on. It is usually 5901."; break;
    case Kind::timedOutAwaitingBanner:
        text_ = "The repeater accepted the connection and said nothing for " + wholeSeconds + " seconds.";
        break;
    case Kind::pathNeverBecameReady:
        text_ = "Could not reach the repeater within " + wholeSeconds +
                " seconds. Check the address, and that this computer is allowed to reach it — look at the firewall "
                "settings of this computer and of its network. (" +
                describeError(lastReason_) + ")";
        break;
    case Kind::closedDuringPreamble: text_ = "The repeater closed the connection while it was still being set up."; break;
    case Kind::noBanner:
        text_ = "The repeater accepted the connection and then sent nothing. It may not be a VNC repeater.";
        break;
    }
}

std::shared_ptr<VNCTCPConnection> RepeaterTransport::connect(const std::string& host, uint16_t port,
                                                             const RepeaterPreamble::Mode& mode, double timeout,
                                                             const std::shared_ptr<VNCDispatchQueue>& queue,
                                                             const std::shared_ptr<CancellationToken>& cancellation) {
    // Both checks run before the connection is created, so a zero port or a bad ID or target
    // throws without opening anything.
    if (port == 0) throw Failure::invalidPort(port);
    const auto block = RepeaterPreamble::reply(mode);

    auto connection = VNCTCPConnection::create(host, port, connectionTimeout);
    try {
        start(connection, queue, cancellation);
        performPreamble(connection, block, timeout, cancellation);
    } catch (...) {
        // The handler is cleared before cancelling, so the states the cancel causes reach no
        // handler from this preamble.
        connection->setStateUpdateHandler(nullptr);
        connection->cancel();
        throw;
    }
    connection->setStateUpdateHandler(nullptr);
    return connection;
}

void RepeaterTransport::performPreamble(const std::shared_ptr<VNCTCPConnection>& connection,
                                        std::span<const uint8_t> block, double timeout,
                                        const std::shared_ptr<CancellationToken>& cancellation) {
    // The greeting is checked before the block is sent, so a plain VNC server never receives the
    // ID or target.
    const auto greeting = receiveExactly(RepeaterPreamble::protocolVersionLength, connection, timeout, cancellation);
    if (!RepeaterPreamble::isRepeaterBanner(greeting)) {
        throw RepeaterPreamble::Failure::notARepeater(RepeaterPreamble::versionField(greeting));
    }
    send(block, connection, cancellation);
}

void RepeaterTransport::start(const std::shared_ptr<VNCTCPConnection>& connection,
                              const std::shared_ptr<VNCDispatchQueue>& queue,
                              const std::shared_ptr<CancellationToken>& cancellation) {
    auto wait = std::make_shared<PreambleContinuation>();
    auto firstWait = std::make_shared<OneShot>();
    auto registration = whenCancelled(cancellation, wait, connection);

    // Installed before start() so no state is missed. A cancelled state after a token cancel is
    // dropped, because the token already settled the wait.
    connection->setStateUpdateHandler([wait, firstWait](const VNCTransportState& state) {
        using K = VNCTransportState::Kind;
        switch (state.kind) {
        case K::ready: wait->succeed(); break;
        case K::failed: wait->fail(state.error); break;
        case K::cancelled: wait->fail(std::make_exception_ptr(Failure::closedDuringPreamble())); break;
        case K::waiting:
            if (failsAtOnceWhileWaiting(state.error)) {
                wait->fail(state.error);
            } else if (firstWait->raise()) {
                auto deadline = timerQueue()->asyncAfter(seconds(pathWaitingLimit), [wait, reason = state.error] {
                    wait->fail(std::make_exception_ptr(Failure::pathNeverBecameReady(pathWaitingLimit, reason)));
                });
                wait->offerDeadline(std::move(deadline));
            }
            break;
        case K::setup:
        case K::preparing: break;
        }
    });
    connection->start(queue);
    wait->wait();
}

std::vector<uint8_t> RepeaterTransport::receiveExactly(size_t count, const std::shared_ptr<VNCTCPConnection>& connection,
                                                       double timeout,
                                                       const std::shared_ptr<CancellationToken>& cancellation) {
    auto wait = std::make_shared<PreambleContinuation>();
    auto registration = whenCancelled(cancellation, wait, connection);
    // The deadline cancels the connection only when its timeout won the settle, since the receive
    // below is then still blocked.
    auto deadline = timerQueue()->asyncAfter(seconds(timeout), [wait, weak = std::weak_ptr(connection), timeout] {
        if (wait->settle(std::make_exception_ptr(Failure::timedOutAwaitingBanner(timeout)))) {
            if (auto c = weak.lock()) c->cancel();  // the receive below is still blocked
        }
    });
    wait->offerDeadline(std::move(deadline));

    std::vector<uint8_t> bytes(count);
    try {
        bool isComplete = false;
        // Minimum and maximum are both count, so this returns with all bytes, at end of stream, or
        // on error. Example: a peer that sends 5 of 12 bytes and closes gives received 5 with
        // isComplete set, so closedDuringPreamble.
        const size_t received = connection->receive(bytes.data(), count, count, isComplete);
        if (received == count) {
            wait->succeed();
        } else {
            wait->fail(std::make_exception_ptr(isComplete ? Failure::closedDuringPreamble() : Failure::noBanner()));
        }
    } catch (...) {
        wait->fail(std::current_exception());
    }
    // If the deadline or token settled first, this throws their failure even when the receive
    // finished.
    wait->wait();
    return bytes;
}

void RepeaterTransport::send(std::span<const uint8_t> bytes, const std::shared_ptr<VNCTCPConnection>& connection,
                             const std::shared_ptr<CancellationToken>& cancellation) {
    auto wait = std::make_shared<PreambleContinuation>();
    auto registration = whenCancelled(cancellation, wait, connection);
    // The continuation lets a token cancel during the write replace the outcome with
    // OperationCancelled.
    try {
        connection->send(bytes);
        wait->succeed();
    } catch (...) {
        wait->fail(std::current_exception());
    }
    wait->wait();
}
