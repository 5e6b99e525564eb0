#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A cancellable unit of delayed work.
class VNCWorkItem {
public:
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
};

// A serial executor: one thread, work run first in, first out, with cancellable delayed items.
// Its label names the thread. Destroying the queue drops work that has not started; work that is
// running finishes first, unless the queue is destroyed from that very work, in which case the
// thread winds down on its own.
class VNCDispatchQueue {
public:
    explicit VNCDispatchQueue(std::string label);
    ~VNCDispatchQueue();
    VNCDispatchQueue(const VNCDispatchQueue&) = delete;
    VNCDispatchQueue& operator=(const VNCDispatchQueue&) = delete;

    void async(std::function<void()> work);
    std::shared_ptr<VNCWorkItem> asyncAfter(std::chrono::steady_clock::duration delay, std::function<void()> work);

    const std::string& label() const { return label_; }
    bool isCurrent() const;

    struct State;  // shared with the worker thread, so a detached thread can still finish

private:
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
