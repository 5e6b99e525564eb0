#include "MainThread.h"

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QThread>

namespace {
std::atomic<int> backgroundThreads{0};
}

namespace MainThread {

void post(std::function<void()> work) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

void runInBackground(std::function<void()> work) {
    ++backgroundThreads;
    std::thread([work = std::move(work)]() mutable {
        work();
        work = nullptr;  // release what it owns before the thread counts as finished
        --backgroundThreads;
    }).detach();
}

int activeBackgroundThreads() { return backgroundThreads.load(); }

bool isCurrent() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

}  // namespace MainThread
