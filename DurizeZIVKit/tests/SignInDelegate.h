#pragma once

#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Answers credential requests with a fixed credential and records what happened to the connection.
class SignInDelegate final : public VNCConnectionDelegate {
public:
    explicit SignInDelegate(std::shared_ptr<VNCCredential> credential) : credential_(std::move(credential)) {}

    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        }
        changed_.notify_all();
    }
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        {
            std::lock_guard lock(mutex_);
            askedTypes_.push_back(type);
        }
        completion(credential_);
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {
        {
            std::lock_guard lock(mutex_);
            ++updates_;
        }
        changed_.notify_all();
    }
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}

    // The first state with this status, or none after the wait.
    std::optional<VNCConnectionState> waitFor(VNCConnectionStatus status,
                                              std::chrono::seconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<VNCConnectionState> found;
        changed_.wait_for(lock, wait, [&] {
            for (const auto& state : states_)
                if (state.status == status) return found = state, true;
            return false;
        });
        return found;
    }
    bool waitForFramebufferUpdate(std::chrono::seconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return updates_ > 0; });
    }
    std::vector<VNCAuthenticationType> askedTypes() const {
        std::lock_guard lock(mutex_);
        return askedTypes_;
    }

private:
    std::shared_ptr<VNCCredential> credential_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VNCConnectionState> states_;
    std::vector<VNCAuthenticationType> askedTypes_;
    int updates_ = 0;
};

// Collects the engine's log lines. The lines outlive this object, since engine threads may still log
// after a test has let go of its connection.
class CapturedLog {
public:
    std::shared_ptr<VNCLogger> logger() {
        auto keep = [lines = lines_](const std::string& line) {
            std::lock_guard lock(lines->mutex);
            lines->lines.push_back(line);
        };
        return std::make_shared<VNCCustomLogger>(keep, keep, keep, keep);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->lines;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// Ends `connection` and destroys it on this thread, so its destructor joins the engine's threads and
// none outlives the test.
inline void endAndRelease(std::shared_ptr<VNCConnection>& connection, SignInDelegate& delegate) {
    if (!connection) return;
    connection->disconnect();
    delegate.waitFor(VNCConnectionStatus::disconnected);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connection.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    connection.reset();
}
