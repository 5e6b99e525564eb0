#include "Routes/GuardedDescriptor.h"

#include <sys/socket.h>
#include <unistd.h>

GuardedDescriptor::GuardedDescriptor(int number, int holders) : number_(number), holders_(holders), closed_(number < 0) {}

GuardedDescriptor::~GuardedDescriptor() {
    // No call can be in flight here: every caller holds a reference to this object.
    if (!closed_) ::close(number_);
}

bool GuardedDescriptor::isOpen() const {
    std::lock_guard lock(lock_);
    return holders_ > 0 && !closed_;
}

bool GuardedDescriptor::isClosed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

bool GuardedDescriptor::enter() {
    std::lock_guard lock(lock_);
    if (holders_ < 1 || closed_) return false;
    ++inFlight_;
    return true;
}

void GuardedDescriptor::leave() {
    bool closeNow = false;
    {
        std::lock_guard lock(lock_);
        --inFlight_;
        if (inFlight_ == 0 && holders_ == 0 && !closed_) {
            closed_ = true;
            closeNow = true;
        }
    }
    if (closeNow) ::close(number_);
}

void GuardedDescriptor::shutdownBothWays() {
    ssize_t result = 0;
    int error = 0;
    perform([](int fd) { return ::shutdown(fd, SHUT_WR); }, result, error);
    perform([](int fd) { return ::shutdown(fd, SHUT_RD); }, result, error);
}

void GuardedDescriptor::release() {
    bool closeNow = false;
    {
        std::lock_guard lock(lock_);
        if (holders_ > 0) --holders_;
        if (holders_ == 0 && inFlight_ == 0 && !closed_) {
            closed_ = true;
            closeNow = true;
        }
    }
    if (closeNow) ::close(number_);
}
