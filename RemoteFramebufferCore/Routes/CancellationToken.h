#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

// Thrown by a blocking route operation that was abandoned through its CancellationToken.
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled."; }
};

// Lets another thread abandon a blocking route operation (a repeater preamble, an SSH tunnel being
// opened). Handlers registered by the operation run once, on the thread that cancels, outside the lock.
//
// Threads: every member may be called from any thread. Always held by shared_ptr (use make()).
class CancellationToken : public std::enable_shared_from_this<CancellationToken> {
public:
    // Removes its handler when dropped.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<CancellationToken> token, uint64_t id) : token_(std::move(token)), id_(id) {}
        Registration(Registration&& other) noexcept
            : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept {
            reset();
            token_ = std::move(other.token_);
            id_ = std::exchange(other.id_, 0);
            return *this;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        void reset() {
            if (auto token = token_.lock(); token && id_ != 0) token->unregister(id_);
            token_.reset();
            id_ = 0;
        }

    private:
        std::weak_ptr<CancellationToken> token_;
        uint64_t id_ = 0;
    };

    static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

    bool isCancelled() const {
        std::lock_guard lock(lock_);
        return cancelled_;
    }

    void cancel() {
        std::map<uint64_t, std::function<void()>> handlers;
        {
            std::lock_guard lock(lock_);
            if (cancelled_) return;
            cancelled_ = true;
            handlers.swap(handlers_);
        }
        for (auto& entry : handlers) entry.second();
    }

    // Runs `handler` on cancel(), or at once (on this thread) if already cancelled.
    [[nodiscard]] Registration onCancel(std::function<void()> handler) {
        {
            std::lock_guard lock(lock_);
            if (!cancelled_) {
                const uint64_t id = ++nextId_;
                handlers_.emplace(id, std::move(handler));
                return Registration(weak_from_this(), id);
            }
        }
        handler();
        return {};
    }

private:
    void unregister(uint64_t id) {
        std::lock_guard lock(lock_);
        handlers_.erase(id);
    }

    mutable std::mutex lock_;
    bool cancelled_ = false;
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::function<void()>> handlers_;
};
