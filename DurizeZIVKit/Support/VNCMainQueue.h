#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A repeating timer on a main queue.
class VNCTimer {
public:
    virtual ~VNCTimer() = default;
    // Stops the timer; callable from any thread. No firing starts after it returns.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// The platform's main queue: the thread that owns user-facing state, the clipboard among it.
// The application installs its own (the UI thread's event loop) with setMain() before it creates
// connections; programs without one get a serial queue of the engine's own ("com.durizeziv.main").
class VNCMainQueue {
public:
    using Seconds = std::chrono::duration<double>;

    virtual ~VNCMainQueue() = default;

    // Runs `work` on the main queue, in the order submitted. Callable from any thread.
    virtual void async(std::function<void()> work) = 0;
    // Calls `fire` on the main queue every `interval`, each call at most `tolerance` late, until
    // the timer is invalidated. Callable from any thread. The queue keeps the timer only while
    // its owner does: once the returned pointer's last copy is gone, the timer stops.
    virtual std::shared_ptr<VNCTimer> scheduleRepeatingTimer(Seconds interval, Seconds tolerance,
                                                             std::function<void(VNCTimer&)> fire) = 0;

    static std::shared_ptr<VNCMainQueue> main();
    static void setMain(std::shared_ptr<VNCMainQueue> queue);
};

class VNCDispatchQueue;

// A main queue on a VNCDispatchQueue of its own, started on first use.
class VNCSerialMainQueue final : public VNCMainQueue {
public:
    explicit VNCSerialMainQueue(std::string label);
    ~VNCSerialMainQueue() override;

    void async(std::function<void()> work) override;
    std::shared_ptr<VNCTimer> scheduleRepeatingTimer(Seconds interval, Seconds tolerance,
                                                     std::function<void(VNCTimer&)> fire) override;

    // Whether the caller runs on this queue.
    bool isCurrent() const;

private:
    class Timer;
    std::shared_ptr<VNCDispatchQueue> queue();

    const std::string label_;
    mutable std::mutex mutex_;
    std::shared_ptr<VNCDispatchQueue> queue_;
};
