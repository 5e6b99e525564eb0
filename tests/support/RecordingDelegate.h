/*
 * Test doubles for a VNCConnection: a delegate that appends each callback's data to public fields
 * under one mutex and signals a condition variable, so a test thread can wait on conditions over
 * what the engine's threads have recorded. asVNCError unpacks the exception stored in a final
 * state. endAndRelease disconnects, waits for the disconnected state, then drops the last
 * reference on the test thread.
 */
#pragma once

#include "Connection/VNCConnection.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

// Records every delegate callback and lets a test wait for the states it expects. Credential
// requests are answered with `credential` (none: no credential).
class RecordingDelegate final : public VNCConnectionDelegate {
public:
    // With no answer given, each credential request is still completed at once, with a null
    // credential.
    explicit RecordingDelegate(std::shared_ptr<VNCCredential> answer = nullptr) : credential(std::move(answer)) {}

    std::shared_ptr<VNCCredential> credential;

    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        std::lock_guard lock(mutex_);
        states.push_back(state);
        changed_.notify_all();
    }
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        {
            std::lock_guard lock(mutex_);
            credentialRequests.push_back(type);
        }
        // The completion is called after the lock is released, so a state change it causes can
        // take mutex_ again.
        completion(credential);
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& fb) override {
        std::lock_guard lock(mutex_);
        framebuffer = fb;
        changed_.notify_all();
    }
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& fb) override {
        std::lock_guard lock(mutex_);
        framebuffer = fb;
        ++resizes;
        changed_.notify_all();
    }
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t x, uint16_t y,
                                        uint16_t w, uint16_t h) override {
        std::lock_guard lock(mutex_);
        updates.push_back(VNCRegion(x, y, w, h));
        changed_.notify_all();
    }
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>& cursor) override {
        std::lock_guard lock(mutex_);
        cursors.push_back(cursor);
        changed_.notify_all();
    }

    void connectionDidAnswerDesktopSizeRequest(VNCConnection&, uint16_t status) override {
        std::lock_guard lock(mutex_);
        desktopSizeAnswers.push_back(status);
        changed_.notify_all();
    }

    // Waits until the connection reports its final disconnected state; returns it.
    VNCConnectionState waitForEnd(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return hasEnded(); });
        // On a timeout it returns a connecting state with no error, so a test that checks for
        // disconnected fails.
        return hasEnded() ? states.back() : VNCConnectionState{VNCConnectionStatus::connecting, nullptr};
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate receives this delegate while mutex_ is held, so it may read the public
        // fields directly but must not call askedTypes, which locks mutex_ again.
        return changed_.wait_for(lock, limit, [&] { return predicate(*this); });
    }

    // The first state with this status, or none after the wait.
    std::optional<VNCConnectionState> waitForStatus(VNCConnectionStatus status,
                                                    std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<VNCConnectionState> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& state : states)
                if (state.status == status) return found = state, true;
            return false;
        });
        return found;
    }

    // Takes no lock of its own; it is meant for use inside a waitFor predicate or once the
    // connection has ended.
    bool reached(VNCConnectionStatus status) const {
        for (const auto& s : states)
            if (s.status == status) return true;
        return false;
    }

    // The credential requests so far, read while the connection may still be asking.
    std::vector<VNCAuthenticationType> askedTypes() const {
        std::lock_guard lock(mutex_);
        return credentialRequests;
    }

    // These fields are written under mutex_ from the engine's callbacks; tests read them inside
    // waits, through askedTypes, or after the end.
    std::vector<VNCConnectionState> states;
    std::vector<VNCAuthenticationType> credentialRequests;
    std::vector<VNCRegion> updates;
    std::vector<std::shared_ptr<const VNCCursor>> cursors;
    std::shared_ptr<VNCFramebuffer> framebuffer;
    // Counts resizes only; the first framebuffer arrives through connectionDidCreateFramebuffer
    // and leaves this at zero.
    int resizes = 0;
    std::vector<uint16_t> desktopSizeAnswers;

private:
    bool hasEnded() const {
        // Needs at least two states, so a list holding only a disconnected state does not count as
        // the end, while one such as connecting then disconnected does.
        return states.size() >= 2 && states.back().status == VNCConnectionStatus::disconnected;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// The error of a final state as a VNCError, if it is one.
inline const VNCError* asVNCError(const VNCConnectionState& state) {
    if (!state.error) return nullptr;
    try {
        // Rethrowing is how the type of the exception held in an exception_ptr is tested.
        std::rethrow_exception(state.error);
    } catch (const VNCError& e) {
        // The copy lives in thread-local storage so that the returned pointer stays valid after
        // the call; the next call on the same thread replaces it.
        static thread_local std::optional<VNCError> kept;
        kept.emplace(e);
        return &*kept;
    } catch (...) {
        return nullptr;
    }
}

// Ends `connection` and destroys it on this thread, so its destructor joins the engine's threads and
// none outlives the test.
inline void endAndRelease(std::shared_ptr<VNCConnection>& connection, RecordingDelegate& delegate) {
    if (!connection) return;
    connection->disconnect();
    delegate.waitForStatus(VNCConnectionStatus::disconnected);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Engine threads may still hold references, so it polls for up to 10 s until this is the only
    // one, so that the reset below runs the destructor on this thread.
    while (connection.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    connection.reset();
}

}  // namespace testsupport
