#pragma once

#include "Support/VNCMainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

// A main queue that runs nothing on its own: the test runs queued work with runPending() and
// moves a fake clock with advance(), which fires due timers in deadline order.
class ManualMainQueue final : public VNCMainQueue {
public:
    class Timer final : public VNCTimer {
    public:
        Timer(Seconds every, Seconds lateness, Seconds firstFire, std::function<void(VNCTimer&)> onFire)
            : interval(every), tolerance(lateness), nextFire(firstFire), fire(std::move(onFire)) {}
        void invalidate() override { valid_ = false; }
        bool isValid() const override { return valid_; }

        const Seconds interval, tolerance;
        Seconds nextFire;
        std::function<void(VNCTimer&)> fire;

    private:
        std::atomic<bool> valid_{true};
    };

    void async(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        queued_.notify_all();
    }

    std::shared_ptr<VNCTimer> scheduleRepeatingTimer(Seconds interval, Seconds tolerance,
                                                     std::function<void(VNCTimer&)> fire) override {
        std::lock_guard lock(mutex_);
        auto timer = std::make_shared<Timer>(interval, tolerance, now_ + interval, std::move(fire));
        timers_.push_back(timer);
        return timer;
    }

    // Runs queued work, including work queued meanwhile, until none is left; returns how much ran.
    size_t runPending() {
        size_t count = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (work_.empty()) return count;
                work = std::move(work_.front());
                work_.pop_front();
            }
            work();
            ++count;
        }
    }

    // Waits, in real time, until work has been queued from another thread.
    bool waitForWork(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return queued_.wait_for(lock, limit, [&] { return !work_.empty(); });
    }

    void advance(Seconds duration) {
        const Seconds target = now_ + duration;
        for (;;) {
            std::shared_ptr<Timer> due;
            {
                std::lock_guard lock(mutex_);
                for (auto& weak : timers_) {
                    auto timer = weak.lock();
                    if (timer && timer->isValid() && timer->nextFire <= target &&
                        (!due || timer->nextFire < due->nextFire)) {
                        due = timer;
                    }
                }
                if (!due) break;
                now_ = due->nextFire;
                due->nextFire += due->interval;
            }
            due->fire(*due);
            runPending();
        }
        std::lock_guard lock(mutex_);
        now_ = target;
    }

    // Timers still valid and still owned by someone.
    std::vector<std::shared_ptr<Timer>> liveTimers() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Timer>> live;
        for (auto& weak : timers_)
            if (auto timer = weak.lock(); timer && timer->isValid()) live.push_back(timer);
        return live;
    }

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> work_;
    std::vector<std::weak_ptr<Timer>> timers_;
    Seconds now_{0};
};

}  // namespace testsupport
