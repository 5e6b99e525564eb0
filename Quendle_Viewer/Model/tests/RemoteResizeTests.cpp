#include "RemoteResize.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Requests {
    std::vector<QSize> sent;
    RemoteResize::Request recorder() {
        return [this](uint16_t width, uint16_t height) { sent.emplace_back(width, height); };
    }
};

}  // namespace

TEST(RemoteResize, ADragSendsOneRequestOnceTheSizeSettles) {
    Requests requests;
    RemoteResize resize(true, requests.recorder());
    for (int width = 800; width <= 1000; width += 20) {
        resize.setWindowSize(QSize(width, 600));
        QTest::qWait(20);
    }
    QTest::qWait(int(RemoteResize::settleTime.count()) + 150);
    EXPECT_EQ(requests.sent, (std::vector<QSize>{QSize(1000, 600)}));

    resize.setWindowSize(QSize(1000, 600));  // unchanged: nothing to ask
    resize.connectionChanged();               // a new connection is asked for the size too
    QTest::qWait(int(RemoteResize::settleTime.count()) + 150);
    EXPECT_EQ(requests.sent, (std::vector<QSize>{QSize(1000, 600), QSize(1000, 600)}));
}

TEST(RemoteResize, OffSendsNothingAndSwitchingOnAsksAtOnce) {
    Requests requests;
    RemoteResize resize(false, requests.recorder());
    resize.setWindowSize(QSize(1280, 720));
    QTest::qWait(int(RemoteResize::settleTime.count()) + 150);
    EXPECT_TRUE(requests.sent.empty());
    resize.setEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !requests.sent.empty(); }, 2000));
    EXPECT_EQ(requests.sent, (std::vector<QSize>{QSize(1280, 720)}));
}

TEST(RemoteResize, RefusalsBecomeANoteThatSuccessClears) {
    Requests requests;
    RemoteResize resize(true, requests.recorder());
    QSignalSpy changes(&resize, &RemoteResize::noteChanged);
    const std::pair<uint16_t, QString> answers[] = {
        {1, "The server does not allow its screen size to be changed."},
        {2, "The server could not change its screen size: it is out of resources."},
        {3, "The server cannot make its screen the size of this window."},
        {9, "The server did not change its screen size."},
        {0, ""},
        {4, ""},  // passed on, may still happen
    };
    for (const auto& [status, note] : answers) {
        resize.answer(status);
        EXPECT_EQ(resize.note(), note) << status;
    }
    resize.answer(1);
    resize.setEnabled(false);  // switching off takes the note away
    EXPECT_TRUE(resize.note().isEmpty());
    EXPECT_GE(changes.count(), 6);
}
