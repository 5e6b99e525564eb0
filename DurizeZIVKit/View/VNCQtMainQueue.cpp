#include "VNCQtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

// The engine's handle on a QTimer. The QTimer lives on the UI thread and holds this object
// weakly: once the engine drops its handle or invalidates it, the next firing stops the QTimer.
class VNCQtMainQueue::Timer final : public VNCTimer {
public:
    void invalidate() override { valid_.store(false, std::memory_order_release); }
    bool isValid() const override { return valid_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> valid_{true};
};

VNCQtMainQueue::VNCQtMainQueue() : context_(new QObject) {}

VNCQtMainQueue::~VNCQtMainQueue() {
    // Deleting the context drops the work still posted to it.
    if (context_->thread() == QThread::currentThread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void VNCQtMainQueue::async(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

std::shared_ptr<VNCTimer> VNCQtMainQueue::scheduleRepeatingTimer(Seconds interval, Seconds tolerance,
                                                                 std::function<void(VNCTimer&)> fire) {
    auto timer = std::make_shared<Timer>();
    std::weak_ptr<Timer> weak = timer;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(interval);
    // A coarse timer may fire up to 5 % late; a tighter tolerance wants a precise one.
    const bool coarse = tolerance.count() >= interval.count() * 0.05;
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context_,
        [weak, milliseconds, coarse, context, fire = std::move(fire)] {
            if (auto handle = weak.lock(); !handle || !handle->isValid()) return;
            auto* qtimer = new QTimer(context);
            qtimer->setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
            qtimer->setInterval(int(std::max<int64_t>(1, milliseconds.count())));
            QObject::connect(qtimer, &QTimer::timeout, qtimer, [qtimer, weak, fire] {
                const auto handle = weak.lock();
                if (!handle || !handle->isValid()) {
                    qtimer->stop();
                    qtimer->deleteLater();
                    return;
                }
                fire(*handle);
            });
            qtimer->start();
        },
        Qt::QueuedConnection);
    return timer;
}
