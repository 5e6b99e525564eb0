#include "Support/VNCMainQueue.h"

#include "Support/VNCDispatchQueue.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::mutex& mainQueueLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<VNCMainQueue>& installedMainQueue() {
    static std::shared_ptr<VNCMainQueue> queue;
    return queue;
}

}  // namespace

std::shared_ptr<VNCMainQueue> VNCMainQueue::main() {
    std::lock_guard lock(mainQueueLock());
    auto& queue = installedMainQueue();
    if (!queue) queue = std::make_shared<VNCSerialMainQueue>("com.durizeziv.main");
    return queue;
}

void VNCMainQueue::setMain(std::shared_ptr<VNCMainQueue> queue) {
    std::shared_ptr<VNCMainQueue> previous;
    {
        std::lock_guard lock(mainQueueLock());
        previous = std::exchange(installedMainQueue(), std::move(queue));
    }
    // `previous` may join its thread as it goes; that happens outside the lock.
}

// Each firing schedules the next one interval after the previous deadline, so the timer does
// not drift; firings missed while the queue was busy are skipped, not run in a burst.
class VNCSerialMainQueue::Timer final : public VNCTimer, public std::enable_shared_from_this<Timer> {
public:
    Timer(std::shared_ptr<VNCDispatchQueue> queue, Seconds interval, std::function<void(VNCTimer&)> fire)
        : queue_(std::move(queue)),
          interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval)),
          fire_(std::move(fire)) {
        if (interval_ <= std::chrono::steady_clock::duration::zero()) interval_ = std::chrono::milliseconds(1);
    }

    void start() {
        deadline_ = std::chrono::steady_clock::now() + interval_;
        scheduleNext();
    }

    void invalidate() override {
        valid_.store(false, std::memory_order_release);
        std::lock_guard lock(mutex_);
        if (pending_) pending_->cancel();
        pending_.reset();
    }

    bool isValid() const override { return valid_.load(std::memory_order_acquire); }

private:
    void scheduleNext() {
        auto queue = queue_.lock();
        if (!queue) return;
        std::lock_guard lock(mutex_);
        if (!isValid()) return;
        const auto delay = deadline_ - std::chrono::steady_clock::now();
        pending_ = queue->asyncAfter(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        });
    }

    void fire() {
        if (!isValid()) return;
        fire_(*this);
        const auto now = std::chrono::steady_clock::now();
        deadline_ += interval_;
        if (deadline_ <= now) deadline_ = now + interval_;
        scheduleNext();
    }

    std::weak_ptr<VNCDispatchQueue> queue_;
    std::chrono::steady_clock::duration interval_;
    std::function<void(VNCTimer&)> fire_;
    std::chrono::steady_clock::time_point deadline_;  // the queue's thread only, after start()
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::shared_ptr<VNCWorkItem> pending_;
};

VNCSerialMainQueue::VNCSerialMainQueue(std::string label) : label_(std::move(label)) {}

VNCSerialMainQueue::~VNCSerialMainQueue() = default;

std::shared_ptr<VNCDispatchQueue> VNCSerialMainQueue::queue() {
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = std::make_shared<VNCDispatchQueue>(label_);
    return queue_;
}

bool VNCSerialMainQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return queue_ && queue_->isCurrent();
}

void VNCSerialMainQueue::async(std::function<void()> work) { queue()->async(std::move(work)); }

std::shared_ptr<VNCTimer> VNCSerialMainQueue::scheduleRepeatingTimer(Seconds interval, Seconds,
                                                                    std::function<void(VNCTimer&)> fire) {
    // Firing on time is within any tolerance.
    auto timer = std::make_shared<Timer>(queue(), interval, std::move(fire));
    timer->start();
    return timer;
}
