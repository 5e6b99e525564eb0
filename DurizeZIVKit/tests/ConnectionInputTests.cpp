// Key and pointer input through a real VNCConnection, checked byte for byte at a scripted server.
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "support/Loopback.h"
#include "support/RecordingDelegate.h"
#include "support/ServerScript.h"

#include <gtest/gtest.h>

#include <future>

using namespace testsupport;
using namespace testsupport::serverscript;

namespace {

// A connected session against `server`; debug lines are collected.
struct InputSession {
    // Shared with the logger, which the connection's threads may still use after the session.
    struct Log {
        // Guards `lines`: the logger callback appends from the connection's threads while
        // `logged()` reads from the test thread.
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;
    // The logger lambda holds its own copy of this pointer, so the lines outlive the session even
    // if a connection thread logs late.
    std::shared_ptr<Log> log = std::make_shared<Log>();

    // Connects straight away with debug logging on, which produces the "Enqueuing Key" lines the
    // tests look for; callers should check `connected()` before sending input.
    InputSession(uint16_t port, VNCInputMode mode = VNCInputMode::standard) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = port;
        settings.inputMode = mode;
        settings.isDebugLoggingEnabled = true;
        // Only the first callback collects lines.
        auto logger = std::make_shared<VNCCustomLogger>(
            [log = log](const std::string& line) {
                std::lock_guard lock(log->mutex);
                log->lines.push_back(line);
            },
            nullptr, nullptr, nullptr);
        connection = VNCConnection::create(settings, logger);
        // The delegate is set before `connect()` so that no status change happens before it is
        // there to record it.
        connection->setDelegate(delegate);
        connection->connect();
    }
    // Ends the session even when an assertion left the test early.
    ~InputSession() { connection->disconnect(); }

    // Blocks on the delegate until it has recorded the connected status; tests feed the result to
    // ASSERT_TRUE so a failed handshake stops them before any input is sent.
    bool connected() {
        return delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); });
    }
    // Matches a whole logged line exactly, not a substring.
    bool logged(const std::string& line) {
        std::lock_guard lock(log->mutex);
        return std::find(log->lines.begin(), log->lines.end(), line) != log->lines.end();
    }
};

}  // namespace

// `handshakeNone` gives a 100×50 desktop, so the drag to (500, 65535) and the release at (101, 51)
// both arrive as (100, 50). Each wheel step is its bit added to the held buttons and then taken
// away again: right held (0x04) with wheel up gives 0x0C then 0x04, twice for two steps. A wheel
// call with zero steps adds nothing.
TEST(ConnectionInput, KeysAndPointerReachTheServerInOrder) {
    std::vector<uint8_t> expected = keyEvent(true, 'a') + keyEvent(false, 'a') + keyEvent(true, 0xFF0D);
    expected = expected + pointerEvent(0x00, 10, 20)    // move
               + pointerEvent(0x01, 10, 20)             // left down
               + pointerEvent(0x01, 100, 50)            // dragged past the edge: held at the size itself
               + pointerEvent(0x00, 100, 50)            // left up
               + pointerEvent(0x00, 5, 5)               // a release of a button not held changes nothing
               + pointerEvent(0x04, 1, 2)               // right down
               + pointerEvent(0x0C, 1, 2) + pointerEvent(0x04, 1, 2)   // two wheel-up steps, right still held
               + pointerEvent(0x0C, 1, 2) + pointerEvent(0x04, 1, 2)
               + pointerEvent(0x24, 3, 4) + pointerEvent(0x04, 3, 4)   // one wheel-left step
               + pointerEvent(0x00, 3, 4)                // right up
               + pointerEvent(0x02, 0, 0) + pointerEvent(0x12, 0, 0) + pointerEvent(0x02, 0, 0);  // middle, wheel down
    std::vector<uint8_t> received;
    // The script reads exactly `expected.size()` bytes and returns, so any missing or extra event
    // shows up as a mismatch.
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 100, 50);
        received = peer.receive(expected.size());
    });
    InputSession session(server.port());
    ASSERT_TRUE(session.connected());
    auto& c = *session.connection;
    c.keyDown(VNCKeyCode::asciiCharacter('a'));
    c.keyUp(VNCKeyCode::asciiCharacter('a'));
    c.keyDown(VNCKeyCode::return_);
    c.mouseMove(10, 20);
    c.mouseButtonDown(VNCMouseButton::left, 10, 20);
    c.mouseMove(500, 65535);
    c.mouseButtonUp(VNCMouseButton::left, 101, 51);
    c.mouseButtonUp(VNCMouseButton::left, 5, 5);
    c.mouseButtonDown(VNCMouseButton::right, 1, 2);
    c.mouseWheel(VNCMouseWheel::up, 1, 2, 2);
    c.mouseWheel(VNCMouseWheel::down, 1, 2, 0);  // no steps, no events
    c.mouseWheel(VNCMouseWheel::left, 3, 4, 1);
    c.mouseButtonUp(VNCMouseButton::right, 3, 4);
    c.mouseButtonDown(VNCMouseButton::middle, 0, 0);
    c.mouseWheel(VNCMouseWheel::down, 0, 0, 1);
    // Only middle remains held; the wheel bits are released after each step, so they never stay in
    // the state.
    EXPECT_EQ(c.mouseButtonState().rawValue, MousePointerButton::middle);
    session.delegate->waitForEnd();
    server.waitForScript();
    // `received` is written on the server thread and is read only after `waitForScript()` has
    // returned.
    EXPECT_EQ(received, expected);
    // A printable key is logged by its hex code and Return by name; ↓ marks a press and ↑ a
    // release.
    EXPECT_TRUE(session.logged("Enqueuing Key 0x61 ↓"));
    EXPECT_TRUE(session.logged("Enqueuing Key 0x61 ↑"));
    EXPECT_TRUE(session.logged("Enqueuing Key Return/Enter ↓"));
}

// A server that announces 003.889 gets the ARD modifier symbols, and the log line shows "(ARD)".
// Shift and control send the same symbols in both cases. Only presses are sent, so each case
// expects one 8-byte event per key.
TEST(ConnectionInput, AppleRemoteDesktopServersGetTheirModifierSymbols) {
    struct Case {
        const char* version;
        std::vector<uint32_t> sent;
        const char* log;
    };
    const Case cases[] = {
        {"RFB 003.889\n", {0xFFED, 0xFFEE, 0xFFE7, 0xFFE8, 0xFFE1, 0xFFE3}, "Enqueuing Key L⌘ (ARD) ↓"},
        {"RFB 003.008\n", {0xFFEB, 0xFFEC, 0xFFE9, 0xFFEA, 0xFFE1, 0xFFE3}, "Enqueuing Key L⌘ ↓"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> received;
        LoopbackServer server([&](Peer& peer) {
            handshakeNone(peer, 8, 8, c.version);
            received = peer.receive(8 * c.sent.size());
        });
        InputSession session(server.port());
        ASSERT_TRUE(session.connected());
        for (auto key : {VNCKeyCode::command, VNCKeyCode::rightCommand, VNCKeyCode::option, VNCKeyCode::rightOption,
                         VNCKeyCode::shift, VNCKeyCode::control}) {
            session.connection->keyDown(key);
        }
        session.delegate->waitForEnd();
        server.waitForScript();
        std::vector<uint8_t> expected;
        for (uint32_t key : c.sent) expected = expected + keyEvent(true, key);
        EXPECT_EQ(received, expected) << c.version;
        EXPECT_TRUE(session.logged(c.log)) << c.version;
    }
}

// With input mode none, key, move, button and wheel calls put nothing on the wire, yet the button
// state still follows them. `enqueueMessage` is not filtered by the mode, so the server's first 8
// bytes must be exactly this key event.
TEST(ConnectionInput, ModeNoneQueuesNothingButTracksButtons) {
    std::vector<uint8_t> received;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 8, 8);
        received = peer.receive(8);
    });
    InputSession session(server.port(), VNCInputMode::none);
    ASSERT_TRUE(session.connected());
    auto& c = *session.connection;
    c.keyDown(VNCKeyCode::escape);
    c.mouseMove(1, 1);
    c.mouseButtonDown(VNCMouseButton::right, 1, 1);
    c.mouseWheel(VNCMouseWheel::up, 1, 1, 3);
    EXPECT_EQ(c.mouseButtonState().rawValue, MousePointerButton::right);
    // Any input that leaked through earlier would come before this event and break the comparison.
    c.enqueueMessage(VNCProtocol::keyEvent(true, 0x7A));  // the first thing the server should see
    session.delegate->waitForEnd();
    server.waitForScript();
    EXPECT_EQ(received, keyEvent(true, 0x7A));
}

// 200 pointer events of 6 bytes each must all reach the server when `disconnect()` follows
// straight after the drain wait returns.
TEST(ConnectionInput, QueuedInputLeavesBeforeTheDrainWaitReturns) {
    std::promise<std::vector<uint8_t>> received;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 8, 8);
        // The promise is set even if the read throws, so the `wait_for` below cannot hang.
        try {
            received.set_value(peer.receive(200 * 6));
        } catch (...) {
            received.set_value({});
        }
        peer.receiveUntilClosed();  // the client ends the session
    });
    InputSession session(server.port());
    ASSERT_TRUE(session.connected());
    // `i % 8` makes each move differ from the one just before it.
    for (int i = 0; i < 200; ++i) session.connection->mouseMove(uint16_t(i % 8), 0);
    EXPECT_TRUE(session.connection->waitForSendQueueToDrain(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    session.connection->disconnect();  // at once: nothing may be lost
    auto bytes = received.get_future();
    ASSERT_EQ(bytes.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(bytes.get().size(), 200u * 6);
}
