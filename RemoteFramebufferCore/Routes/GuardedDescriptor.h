#pragma once

#include <cerrno>
#include <mutex>
#include <sys/types.h>

// The owner of a socket descriptor that closes it exactly once, and never while a system call on it
// is still running: a call that is in flight when the last holder lets go closes it on its way out.
// This keeps a descriptor number from being reused under a blocked recv or send on another thread.
//
// Threads: every member may be called from any thread. The lock is never held across a system call.
class GuardedDescriptor {
public:
    // Takes ownership of `number` with `holders` owners. A negative number starts closed.
    explicit GuardedDescriptor(int number, int holders = 1);
    ~GuardedDescriptor();  // closes the descriptor if it is still open
    GuardedDescriptor(const GuardedDescriptor&) = delete;
    GuardedDescriptor& operator=(const GuardedDescriptor&) = delete;

    int number() const { return number_; }

    // Makes the one system call `call(number)` unless the descriptor is gone (no holder, or closed),
    // in which case nothing is called and the result is false. Otherwise `result` is what the call
    // returned and `error` is errno after a negative result (0 otherwise).
    template <typename Call>
    bool perform(Call&& call, ssize_t& result, int& error) {
        if (!enter()) return false;
        result = static_cast<ssize_t>(call(number_));
        error = result < 0 ? errno : 0;
        leave();
        return true;
    }

    // Has a holder and has not been closed.
    bool isOpen() const;
    bool isClosed() const;

    // Shuts the socket down for writing, then for reading, as a guarded call. Wakes blocked calls.
    void shutdownBothWays();

    // Lets go of one hold; the last one closes the descriptor once no call is in flight.
    void release();

private:
    bool enter();
    void leave();

    mutable std::mutex lock_;
    const int number_;
    int holders_;
    int inFlight_ = 0;
    bool closed_;
};
