#pragma once

#include "Support/VNCMainQueue.h"

#include <QObject>


// The engine's main queue served by the Qt event loop of the UI thread: work posted from any
// thread runs there in order, timers are QTimers there. Create it on the UI thread, after the
// application object, and install it with VNCMainQueue::setMain() before creating connections.
// Work posted after the queue is destroyed is dropped.
class VNCQtMainQueue final : public VNCMainQueue {
public:
    VNCQtMainQueue();
    ~VNCQtMainQueue() override;

    void async(std::function<void()> work) override;
    std::shared_ptr<VNCTimer> scheduleRepeatingTimer(Seconds interval, Seconds tolerance,
                                                     std::function<void(VNCTimer&)> fire) override;

private:
    class Timer;
    QObject* context_;  // lives on the UI thread; events posted to it run there
};
