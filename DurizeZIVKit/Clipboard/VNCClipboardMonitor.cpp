/*
 * Polls the clipboard's change count on a repeating main-queue timer and reports new text to the
 * delegate, skipping counts that the engine recorded as its own writes. startMonitoring() and
 * stopMonitoring() post their work to the main queue and capture only a weak reference, so queued
 * work does nothing once the monitor is gone. lastChangeCount_ is the state shared between those
 * calls and tick(). The record of engine writes is a static ring of at most
 * engineWrittenChangeCountLimit counts shared by every monitor in the process.
 */
#include "Clipboard/VNCClipboardMonitor.h"

#include <algorithm>
#include <deque>

namespace {

struct EngineWrittenChangeCounts {
    std::mutex lock;
    std::deque<int64_t> counts;
};

EngineWrittenChangeCounts& engineWrites() {
    static EngineWrittenChangeCounts record;
    return record;
}

}  // namespace

std::shared_ptr<VNCClipboardMonitor> VNCClipboardMonitor::create(std::shared_ptr<VNCClipboard> clipboard,
                                                                 Seconds monitoringInterval, Seconds tolerance,
                                                                 std::shared_ptr<VNCMainQueue> mainQueue) {
    // The constructor is private, so the monitor can only be owned by a shared_ptr;
    // startMonitoring() relies on this for weak_from_this().
    return std::shared_ptr<VNCClipboardMonitor>(
        new VNCClipboardMonitor(std::move(clipboard), monitoringInterval, tolerance, std::move(mainQueue)));
}

VNCClipboardMonitor::VNCClipboardMonitor(std::shared_ptr<VNCClipboard> c, Seconds interval, Seconds t,
                                         std::shared_ptr<VNCMainQueue> mainQueue)
    : clipboard(std::move(c)), monitoringInterval(interval), tolerance(t), mainQueue_(std::move(mainQueue)) {}

VNCClipboardMonitor::~VNCClipboardMonitor() {
    // Main-queue work holds the monitor only weakly, so nothing else touches the timer now.
    if (timer_) timer_->invalidate();
}

void VNCClipboardMonitor::setDelegate(std::weak_ptr<VNCClipboardMonitorDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VNCClipboardMonitorDelegate> VNCClipboardMonitor::delegate() const {
    std::lock_guard lock(delegateLock_);
    return delegate_.lock();
}

void VNCClipboardMonitor::startMonitoring() {
    mainQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // One behind the current count: the first tick sees a change, so the text on the
        // clipboard when the session connects goes to the server (unless the engine wrote it).
        const int64_t current = self->clipboard->changeCount();
        {
            std::lock_guard lock(self->changeCountLock_);
            // Example: if the count is 41, 40 is stored, and the first tick sees 41 as a change.
            self->lastChangeCount_ = current - 1;
        }
        // A repeated start replaces any earlier timer rather than running two timers.
        self->stopTimer();
        auto delegate = self->delegate();
        // With no delegate, or a session that is not connected, no timer is scheduled and
        // isMonitoring stays false.
        if (!delegate || !delegate->clipboardMonitorDelegateIsConnected()) return;
        self->timer_ = self->mainQueue_->scheduleRepeatingTimer(
            self->monitoringInterval, self->tolerance, [weak](VNCTimer& timer) {
                if (auto monitor = weak.lock()) {
                    monitor->tick(timer);
                } else {
                    // A timer whose monitor has been destroyed stops itself on its next firing.
                    timer.invalidate();
                }
            });
        self->isMonitoring_ = true;
    });
}

void VNCClipboardMonitor::stopMonitoring() {
    {
        std::lock_guard lock(changeCountLock_);
        // The reset happens at once on the calling thread, while the timer itself is stopped later
        // on the main queue.
        lastChangeCount_ = 0;
    }
    mainQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stopTimer();
    });
}

void VNCClipboardMonitor::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    isMonitoring_ = false;
}

void VNCClipboardMonitor::tick(const VNCTimer& firing) {
    auto delegate = this->delegate();
    // A firing from a timer that was already replaced by a restart is ignored, because only the
    // current timer_ may report.
    if (!delegate || &firing != timer_.get()) return;
    if (!delegate->clipboardMonitorDelegateIsConnected()) return;
    const int64_t current = clipboard->changeCount();
    {
        std::lock_guard lock(changeCountLock_);
        // The compare and the store happen under one lock, so each count is acted on at most once.
        if (current == lastChangeCount_) return;
        lastChangeCount_ = current;
    }
    // The count is consumed before this check, so a change that the engine wrote is skipped once
    // and is not reported on later ticks either.
    if (isEngineWrittenChangeCount(current)) return;
    const auto text = clipboard->text();
    // A change that leaves no plain text, such as a clear(), is not reported.
    if (!text) return;
    delegate->clipboardMonitorDidChangeText(*this, *text);
}

void VNCClipboardMonitor::recordEngineWrittenChangeCount(int64_t changeCount) {
    auto& record = engineWrites();
    std::lock_guard lock(record.lock);
    record.counts.push_back(changeCount);
    while (record.counts.size() > engineWrittenChangeCountLimit) record.counts.pop_front();
}

bool VNCClipboardMonitor::isEngineWrittenChangeCount(int64_t changeCount) {
    auto& record = engineWrites();
    std::lock_guard lock(record.lock);
    // A linear search over at most engineWrittenChangeCountLimit entries.
    return std::find(record.counts.begin(), record.counts.end(), changeCount) != record.counts.end();
}

std::vector<int64_t> VNCClipboardMonitor::engineWrittenChangeCounts() {
    auto& record = engineWrites();
    std::lock_guard lock(record.lock);
    // Returned oldest first, in the order the writes were recorded.
    return {record.counts.begin(), record.counts.end()};
}
