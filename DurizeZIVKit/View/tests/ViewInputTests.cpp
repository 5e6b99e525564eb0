// The view's keyboard, pointer and wheel handling, checked byte for byte at a scripted server.
#include "ViewTestSupport.h"

#include "VNCHeldKeys.h"
#include "VNCQtKeyMapping.h"
#include "VNCWheelAngleAccumulator.h"
#include "support/Loopback.h"
#include "support/RecordingDelegate.h"
#include "support/ServerScript.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <future>

using namespace testsupport;
using namespace testsupport::serverscript;

namespace {

// A view on a connected session with a server that records `expectedSize` bytes of input.
struct ViewSession {
    std::promise<std::vector<uint8_t>> receivedPromise;
    std::future<std::vector<uint8_t>> received = receivedPromise.get_future();
    LoopbackServer server;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;
    std::unique_ptr<VNCCAFramebufferView> view;

    ViewSession(uint16_t width, uint16_t height, size_t expectedSize, bool scaling = false)
        : server([this, width, height, expectedSize](Peer& peer) {
              handshakeNone(peer, width, height);
              receivedPromise.set_value(peer.receive(expectedSize));
          }) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = server.port();
        settings.isScalingEnabled = scaling;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
        delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); });
        view = std::make_unique<VNCCAFramebufferView>(connection->framebuffer(), connection, delegate);
    }
    ~ViewSession() {
        view.reset();
        connection->disconnect();
    }

    std::vector<uint8_t> input() {
        if (received.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
        return received.get();
    }
    void send(QEvent& event) { QCoreApplication::sendEvent(view.get(), &event); }
    void key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
        QKeyEvent event(type, key, modifiers, text);
        send(event);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
        send(event);
    }
    void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta) {
        QWheelEvent event(at, view->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        send(event);
    }
};

std::vector<uint8_t> wheelStep(uint8_t bit, uint16_t x, uint16_t y, uint8_t held = 0) {
    return pointerEvent(uint8_t(held | bit), x, y) + pointerEvent(held, x, y);
}

}  // namespace

TEST(ViewKeyboard, ReleasesSendWhatThePressSentAndFocusLossReleasesHeldKeys) {
    const std::vector<uint8_t> expected =
        keyEvent(true, 0xFFE1) + keyEvent(true, 'A')  // Shift, then A
        + keyEvent(false, 0xFFE1) + keyEvent(false, 'A')  // Shift let go first: A is still released as A
        + keyEvent(true, 0xFF09) + keyEvent(false, 0xFF09)  // Tab goes to the server, not to the focus chain
        + keyEvent(true, 0xFFE3) + keyEvent(true, 'c')  // Control-C (text U+0003) sends the letter
        + keyEvent(true, 'c')                           // auto-repeat: a further press
        + keyEvent(false, 'c') + keyEvent(false, 0xFFE3);  // focus lost: held keys released, latest first
    ViewSession s(64, 64, expected.size());
    s.key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    s.key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    s.key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    s.key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    s.key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    s.key(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, "\t");
    s.key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    s.key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)), true);
    s.send(repeat);
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)), true);
    s.send(repeatRelease);  // part of the auto-repeat: the key is still down
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    s.send(focusOut);
    s.key(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, "c");  // arrives elsewhere after the focus left
    EXPECT_EQ(s.input(), expected);
}

TEST(ViewPointer, ButtonsMovesAndWheelAtMappedLocationsOutsideDropped) {
    // A 400 × 100 framebuffer scaled into 200 × 100: the picture is (0, 25, 200, 50) at half size.
    const std::vector<uint8_t> expected =
        pointerEvent(0x00, 200, 50)                                  // move
        + pointerEvent(0x01, 20, 10) + pointerEvent(0x01, 40, 10)    // left down, drag
        + pointerEvent(0x00, 40, 10)                                 // left up
        + pointerEvent(0x04, 399, 99) + pointerEvent(0x00, 399, 99)  // right click in the last pixel
        + pointerEvent(0x02, 0, 0) + pointerEvent(0x00, 0, 0)        // middle click at the origin
        + wheelStep(0x08, 100, 50) + wheelStep(0x08, 100, 50)        // precise +30: two steps up
        + wheelStep(0x08, 100, 50)                                   // +11, then +1: one step
        + wheelStep(0x10, 100, 50)                                   // angle: 8 × −15 units, one step down
        + wheelStep(0x20, 100, 50);                                  // a classic notch to the left
    ViewSession s(400, 100, expected.size(), true);
    s.view->resize(200, 100);
    s.mouse(QEvent::MouseMove, {100, 50}, Qt::NoButton, Qt::NoButton);
    s.mouse(QEvent::MouseMove, {100, 10}, Qt::NoButton, Qt::NoButton);  // above the picture: dropped
    s.mouse(QEvent::MouseButtonPress, {10, 30}, Qt::LeftButton, Qt::LeftButton);
    s.mouse(QEvent::MouseMove, {20, 30}, Qt::NoButton, Qt::LeftButton);
    s.mouse(QEvent::MouseButtonRelease, {20, 30}, Qt::LeftButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, {199.5, 74.5}, Qt::RightButton, Qt::RightButton);
    s.mouse(QEvent::MouseButtonRelease, {199.5, 74.5}, Qt::RightButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, {0, 25}, Qt::MiddleButton, Qt::MiddleButton);
    s.mouse(QEvent::MouseButtonRelease, {0, 25}, Qt::MiddleButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, {50, 90}, Qt::LeftButton, Qt::LeftButton);  // below: dropped
    s.mouse(QEvent::MouseButtonRelease, {50, 90}, Qt::LeftButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, {50, 50}, Qt::BackButton, Qt::BackButton);  // not forwarded
    s.wheel({50, 50}, {0, 30}, {0, 240});
    s.wheel({50, 50}, {0, 11}, {0, 120});
    s.wheel({50, 50}, {0, 1}, {0, 0});
    for (int i = 0; i < 8; ++i) s.wheel({50, 50}, {}, {0, -15});
    s.wheel({50, 50}, {}, {120, 0});
    EXPECT_EQ(s.input(), expected);
}

// Switching to `none` while a session runs (view only): held keys are released, nothing new is
// sent, a button pressed before is still released; switching back sends again.
TEST(ViewInputMode, NoneStopsInputWhileTheSessionRunsAndReleasesWhatIsHeld) {
    const std::vector<uint8_t> expected = keyEvent(true, 'a') + pointerEvent(0x01, 5, 5)  // before
                                          + keyEvent(false, 'a')                          // switched to none
                                          + pointerEvent(0x00, 6, 6)                      // the held button let go
                                          + keyEvent(true, 'b');                          // standard again
    ViewSession s(64, 64, expected.size());
    s.view->resize(64, 64);
    s.key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    s.mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    s.view->setInputMode(VNCInputMode::none);
    s.key(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
    s.key(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, "c");
    s.mouse(QEvent::MouseMove, {7, 7}, Qt::NoButton, Qt::LeftButton);
    s.wheel({7, 7}, {}, {0, 120});
    s.mouse(QEvent::MouseButtonRelease, {6, 6}, Qt::LeftButton, Qt::NoButton);
    s.mouse(QEvent::MouseButtonPress, {8, 8}, Qt::RightButton, Qt::RightButton);
    s.mouse(QEvent::MouseButtonRelease, {8, 8}, Qt::RightButton, Qt::NoButton);
    s.view->setInputMode(VNCInputMode::standard);
    s.key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(s.input(), expected);
}

TEST(ViewKeyboard, ShortcutsGoToTheServerOnlyInTheForwardingModes) {
    struct Case {
        VNCInputMode mode;
        Qt::KeyboardModifiers modifiers;
        bool forwarded;
    };
    const Case cases[] = {
        {VNCInputMode::standard, Qt::ControlModifier, false},
        {VNCInputMode::forwardShortcuts, Qt::ControlModifier, true},
        {VNCInputMode::forwardShortcuts, Qt::NoModifier, false},
        {VNCInputMode::forwardAllShortcuts, Qt::AltModifier | Qt::ShiftModifier, true},
        {VNCInputMode::forwardAllShortcuts, Qt::MetaModifier, true},
    };
    for (const auto& c : cases) {
        VNCConnectionSettings settings;
        settings.inputMode = c.mode;
        StandaloneFramebuffer source(16, 16, settings);
        VNCCAFramebufferView view(source.framebuffer, source.connection, {});
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, c.modifiers, "q");
        override.ignore();
        QCoreApplication::sendEvent(&view, &override);
        EXPECT_EQ(override.isAccepted(), c.forwarded) << int(c.mode) << " " << c.modifiers.toInt();
    }
}

TEST(ViewKeyboard, QtKeysWithoutNativeSymbolsMapToTheEngineSymbols) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        std::vector<uint32_t> symbols;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, "\r", {0xFF0D}},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", {0xFF8D}},
        {Qt::Key_5, Qt::KeypadModifier, "5", {'5'}},          // keypad digits by their character
        {Qt::Key_Period, Qt::KeypadModifier, ".", {0xFFAC}},
        {Qt::Key_F12, Qt::NoModifier, "", {0xFFC9}},
        {Qt::Key_Help, Qt::NoModifier, "", {0xFF63}},
        {Qt::Key_Meta, Qt::MetaModifier, "", {0xFFEB}},
        {Qt::Key_Alt, Qt::AltModifier, "", {0xFFE9}},
        {Qt::Key_AltGr, Qt::GroupSwitchModifier, "", {0xFE03}},
        {Qt::Key_Eacute, Qt::NoModifier, "é", {0xE9}},
        {Qt::Key_unknown, Qt::NoModifier, "€", {0x20AC}},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", {'Z'}},
        {Qt::Key_CapsLock, Qt::NoModifier, "", {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> symbols;
        for (auto k : VNCQtKeyMapping::keyCodesFrom(c.key, c.modifiers, c.text)) symbols.push_back(k.rawValue());
        EXPECT_EQ(symbols, c.symbols) << std::hex << c.key;
    }
}

TEST(ViewWheel, AngleDeltasCountOneStepPerNotchAcrossEvents) {
    VNCWheelAngleAccumulator wheel;
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(wheel.scroll(0, 15).empty());
    EXPECT_EQ(wheel.scroll(0, 15), std::vector<VNCMouseWheel>{VNCMouseWheel::up});
    EXPECT_EQ(wheel.scroll(0, -360), std::vector<VNCMouseWheel>(3, VNCMouseWheel::down));
    EXPECT_TRUE(wheel.scroll(0, 60).empty());
    EXPECT_TRUE(wheel.scroll(0, -60).empty());  // turning back starts a new notch
    EXPECT_EQ(wheel.scroll(-120, 0), std::vector<VNCMouseWheel>{VNCMouseWheel::right});
    EXPECT_EQ(wheel.scroll(0, 1 << 30).size(), 100u);  // bounded
}
