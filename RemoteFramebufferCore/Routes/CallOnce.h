#pragma once

#include <functional>
#include <mutex>
#include <utility>

// A one-shot hand-off of a value to at most one armed handler. One thread arms it, another answers;
// whichever answer takes the handler first wins, and the handler is never called under the lock.
//
// Held by shared_ptr when the arming and answering sides live on different threads.
template <typename T>
class CallOnce {
public:
    using Handler = std::function<void(T)>;

    CallOnce() = default;
    explicit CallOnce(Handler handler) : handler_(std::move(handler)) {}
    CallOnce(const CallOnce&) = delete;
    CallOnce& operator=(const CallOnce&) = delete;

    // Installs `handler`. A handler it displaces is answered with `displacing`, so no waiter is left hanging.
    void arm(Handler handler, T displacing) {
        Handler previous;
        {
            std::lock_guard lock(lock_);
            previous = std::exchange(handler_, std::move(handler));
        }
        if (previous) previous(std::move(displacing));
    }

    // Calls the armed handler with `value` and disarms; false (and nothing called) when none was armed.
    bool answer(T value) {
        Handler handler;
        {
            std::lock_guard lock(lock_);
            handler = std::exchange(handler_, nullptr);
        }
        if (!handler) return false;
        handler(std::move(value));
        return true;
    }

    bool isArmed() const {
        std::lock_guard lock(lock_);
        return static_cast<bool>(handler_);
    }

private:
    mutable std::mutex lock_;
    Handler handler_;
};
