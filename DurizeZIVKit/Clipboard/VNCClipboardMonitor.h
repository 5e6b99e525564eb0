#pragma once

#include "Clipboard/VNCClipboard.h"
#include "Support/VNCMainQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNCClipboardMonitor;

// Told about text the user put on the local clipboard. Called on the main queue.
class VNCClipboardMonitorDelegate {
public:
    virtual ~VNCClipboardMonitorDelegate() = default;
    virtual void clipboardMonitorDidChangeText(VNCClipboardMonitor& monitor, const std::string& text) = 0;
    // Whether the delegate's session is connected; the monitor polls only while it is.
    virtual bool clipboardMonitorDelegateIsConnected() const = 0;
};

// Polls the local clipboard's change count on the main queue and reports new text, leaving out
// the engine's own writes of server text.
//
// startMonitoring() and stopMonitoring() may be called from any thread; they leave the timer to
// the main queue, where every tick, timer change and delegate call happens.
class VNCClipboardMonitor final : public std::enable_shared_from_this<VNCClipboardMonitor> {
public:
    using Seconds = VNCMainQueue::Seconds;

    static std::shared_ptr<VNCClipboardMonitor> create(std::shared_ptr<VNCClipboard> clipboard,
                                                       Seconds monitoringInterval, Seconds tolerance,
                                                       std::shared_ptr<VNCMainQueue> mainQueue = VNCMainQueue::main());
    ~VNCClipboardMonitor();

    const std::shared_ptr<VNCClipboard> clipboard;
    const Seconds monitoringInterval;
    const Seconds tolerance;

    void setDelegate(std::weak_ptr<VNCClipboardMonitorDelegate> delegate);
    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return isMonitoring_.load(std::memory_order_acquire); }

    // The process-wide record of clipboard change counts that the engine's own writes produced;
    // the 8 most recent are kept. Shared by every connection.
    static constexpr size_t engineWrittenChangeCountLimit = 8;
    static void recordEngineWrittenChangeCount(int64_t changeCount);
    static bool isEngineWrittenChangeCount(int64_t changeCount);
    static std::vector<int64_t> engineWrittenChangeCounts();

private:
    VNCClipboardMonitor(std::shared_ptr<VNCClipboard> clipboard, Seconds monitoringInterval, Seconds tolerance,
                        std::shared_ptr<VNCMainQueue> mainQueue);

    std::shared_ptr<VNCClipboardMonitorDelegate> delegate() const;
    void stopTimer();                 // main queue only
    void tick(const VNCTimer& firing);  // main queue only

    const std::shared_ptr<VNCMainQueue> mainQueue_;

    mutable std::mutex delegateLock_;
    std::weak_ptr<VNCClipboardMonitorDelegate> delegate_;

    std::shared_ptr<VNCTimer> timer_;  // main queue only
    std::atomic<bool> isMonitoring_{false};

    std::mutex changeCountLock_;
    int64_t lastChangeCount_ = 0;
};
