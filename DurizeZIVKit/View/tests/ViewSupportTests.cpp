// The Qt clipboard adapter and the main queue on the Qt event loop.
#include "VNCQtClipboard.h"
#include "VNCQtMainQueue.h"

#include "Clipboard/VNCClipboardMonitor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

TEST(QtClipboard, CountsEveryChangeAndReadsAndWritesPlainText) {
    VNCQtClipboard clipboard;
    const int64_t start = clipboard.changeCount();
    clipboard.setText("from the server: Grüße");
    EXPECT_EQ(clipboard.changeCount(), start + 1);  // counted by the time the write returns
    EXPECT_EQ(clipboard.text(), "from the server: Grüße");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("from the server: Grüße"));

    QGuiApplication::clipboard()->setText("typed locally");
    EXPECT_EQ(clipboard.changeCount(), start + 2);
    EXPECT_EQ(clipboard.text(), "typed locally");

    auto* image = new QMimeData;
    image->setImageData(QImage(2, 2, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_EQ(clipboard.changeCount(), start + 3);
    EXPECT_EQ(clipboard.text(), std::nullopt);
}

TEST(QtMainQueue, RunsWorkFromAnyThreadInOrderOnTheUIThread) {
    VNCQtMainQueue queue;
    std::vector<int> order;
    std::vector<bool> onUIThread;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            queue.async([&, i] {
                order.push_back(i);
                onUIThread.push_back(QThread::currentThread() == qApp->thread());
            });
    });
    poster.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onUIThread, std::vector<bool>(3, true));
}

TEST(QtMainQueue, TimersRepeatUntilInvalidatedOrDropped) {
    VNCQtMainQueue queue;
    int fired = 0;
    auto timer = queue.scheduleRepeatingTimer(std::chrono::milliseconds(10), std::chrono::milliseconds(2),
                                              [&](VNCTimer&) { ++fired; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired >= 3; }, 5000));
    timer->invalidate();
    const int atInvalidation = fired;
    QTest::qWait(60);
    EXPECT_EQ(fired, atInvalidation);

    int droppedFired = 0;
    auto dropped = queue.scheduleRepeatingTimer(std::chrono::milliseconds(10), std::chrono::milliseconds(2),
                                                [&](VNCTimer&) { ++droppedFired; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return droppedFired >= 1; }, 5000));
    dropped.reset();
    const int atDrop = droppedFired;
    QTest::qWait(60);
    EXPECT_EQ(droppedFired, atDrop);
}

// The engine's monitor on the Qt clipboard and queue: a user's copy is reported once, the engine's
// own write of server text is not.
TEST(QtClipboard, MonitorReportsTheUsersChangesButNotTheEnginesWrites) {
    struct Delegate final : VNCClipboardMonitorDelegate {
        std::vector<std::string> texts;
        void clipboardMonitorDidChangeText(VNCClipboardMonitor&, const std::string& text) override { texts.push_back(text); }
        bool clipboardMonitorDelegateIsConnected() const override { return true; }
    };
    auto queue = std::make_shared<VNCQtMainQueue>();
    auto clipboard = std::make_shared<VNCQtClipboard>();
    auto delegate = std::make_shared<Delegate>();
    QGuiApplication::clipboard()->setText("already there");
    auto monitor = VNCClipboardMonitor::create(clipboard, std::chrono::milliseconds(20), std::chrono::milliseconds(5), queue);
    monitor->setDelegate(delegate);
    monitor->startMonitoring();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->texts.size() == 1; }, 5000));
    EXPECT_EQ(delegate->texts[0], "already there");

    clipboard->setText("server text");
    VNCClipboardMonitor::recordEngineWrittenChangeCount(clipboard->changeCount());
    QTest::qWait(100);
    QGuiApplication::clipboard()->setText("copied by the user");
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->texts.size() == 2; }, 5000));
    EXPECT_EQ(delegate->texts[1], "copied by the user");
    monitor->stopMonitoring();
}
