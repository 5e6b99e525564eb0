// Continuous updates, fences, remote resize and QEMU key events through a real VNCConnection,
// checked byte for byte at a scripted server.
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

// Connects to the local loopback server as soon as it is built. It disconnects on destruction, so
// a test that fails early does not leave the connection running.
struct ExtensionSession {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    ExtensionSession(uint16_t port, VNCConnectionSettings settings) {
        settings.hostname = "127.0.0.1";
        settings.port = port;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
    }
    ~ExtensionSession() { connection->disconnect(); }
};

// Settings with only continuous updates turned on. The other fields keep their defaults.
VNCConnectionSettings withContinuousUpdates() {
    VNCConnectionSettings settings;
    settings.isContinuousUpdatesEnabled = true;
    return settings;
}

// A rectangle header: x, y, width and height as big-endian 16-bit values, then the signed encoding
// as 32 bits. The encoding is written as its two's complement, so negative encodings also fit.
std::vector<uint8_t> rectangle(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(uint32_t(encoding));
}

// A framebuffer update: type 0, one padding byte, the rectangle count, then the rectangles. The
// default count of 1 matches the single rectangle each test passes.
std::vector<uint8_t> update(const std::vector<uint8_t>& rectangles, uint16_t count = 1) {
    return std::vector<uint8_t>{0, 0} + be16(count) + rectangles;
}

// A fence: type 248, three padding bytes, the flags word, a one-byte payload length, then the
// payload. The length is cut to 8 bits, which still holds the 65-byte payload used below.
std::vector<uint8_t> fence(uint32_t flags, const std::vector<uint8_t>& payload) {
    return std::vector<uint8_t>{248, 0, 0, 0} + be32(flags) + std::vector<uint8_t>{uint8_t(payload.size())} + payload;
}

// An ExtendedDesktopSize rectangle with one screen.
std::vector<uint8_t> desktopLayout(uint16_t reason, uint16_t status, uint16_t w, uint16_t h, uint32_t screenId) {
    // The reason and status take the x and y fields of the rectangle header. Then come a screen
    // count of 1 with three padding bytes, and one 16-byte screen entry: id, position 0,0, the
    // same size, and flags 0. The whole rectangle is 32 bytes.
    return rectangle(reason, status, w, h, -308) + std::vector<uint8_t>{1, 0, 0, 0} + be32(screenId) + be16(0) +
           be16(0) + be16(w) + be16(h) + be32(0);
}

// Client messages whose order between the receive and send threads is free, keyed by type.
std::map<uint8_t, std::vector<uint8_t>> receiveMessages(Peer& peer, const std::map<uint8_t, size_t>& lengths) {
    // Reads one type byte, looks up that message's full length and reads the rest. It stops once
    // every listed type has arrived, and an unknown type throws so the script fails instead of
    // misreading the stream.
    std::map<uint8_t, std::vector<uint8_t>> messages;
    while (messages.size() < lengths.size()) {
        auto type = peer.receive(1);
        const auto length = lengths.find(type[0]);
        if (length == lengths.end()) throw std::runtime_error("unexpected client message");
        messages[type[0]] = type + peer.receive(length->second - 1);
    }
    return messages;
}

// Fence flag bits: the request bit is bit 31, and the block-before, block-after and sync-next bits
// are 1, 2 and 4.
constexpr uint32_t request = 1u << 31, blockBefore = 1, blockAfter = 2, syncNext = 4;

}  // namespace

// After enabling, the server sends unasked updates. The client answers a fence by sending back its
// payload with the request bit cleared. Sync-next is dropped as well, leaving blockBefore |
// blockAfter.
TEST(ContinuousUpdates, ReplaceRequestsOnceOfferedAndFencesAreAnswered) {
    std::vector<uint8_t> enable, answer;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        peer.send(std::vector<uint8_t>{150});  // the server offers continuous updates
        // 10 bytes: type 150, the enable flag, then x, y, width and height of the whole 4 by 2
        // framebuffer.
        enable = peer.receive(10);
        // An update arrives unasked; no request follows it, so the next thing sent is the fence's answer.
        peer.send(update(rectangle(0, 0, 1, 1, 0) + std::vector<uint8_t>{1, 2, 3, 0}));
        peer.send(fence(request | blockBefore | blockAfter | syncNext, {9, 8, 7}));
        // 12 bytes are one fence with a 3-byte payload: 4 + 4 + 1 + 3.
        answer = peer.receive(12);
        peer.send(fence(blockBefore, {}));  // a response to nothing is ignored
        peer.send(update(rectangle(1, 0, 1, 1, 0) + std::vector<uint8_t>{4, 5, 6, 0}));
        peer.send(fence(request, {}));
        // 9 bytes are the answer to the empty fence. Since nothing answers the response-only
        // fence, this is the next thing the client sends.
        answer = answer + peer.receive(9);
        peer.close();
    });
    ExtensionSession session(server.port(), withContinuousUpdates());
    session.delegate->waitForEnd();
    server.waitForScript();
    EXPECT_EQ(enable, (std::vector<uint8_t>{150, 1, 0, 0, 0, 0, 0, 4, 0, 2}));
    EXPECT_EQ(answer, fence(blockBefore | blockAfter, {9, 8, 7}) + fence(0, {}));
    EXPECT_EQ(session.delegate->updates, (std::vector<VNCRegion>{VNCRegion(0, 0, 1, 1), VNCRegion(1, 0, 1, 1)}));
    EXPECT_TRUE(session.connection->areContinuousUpdatesActive());
}

// Without the setting, the offer is answered with an ordinary incremental update request for the
// full 4 by 2 area.
TEST(ContinuousUpdates, WithoutTheSettingTheOfferOnlyAsksForTheNextUpdate) {
    std::vector<uint8_t> next;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        peer.send(std::vector<uint8_t>{150});
        next = peer.receive(10);
        peer.close();
    });
    ExtensionSession session(server.port(), VNCConnectionSettings{});
    session.delegate->waitForEnd();
    server.waitForScript();
    EXPECT_EQ(next, (std::vector<uint8_t>{3, 1, 0, 0, 0, 0, 0, 4, 0, 2}));
    EXPECT_FALSE(session.connection->areContinuousUpdatesActive());
}

// Each case runs against its own server. A fence whose payload is over the limit is invalid data.
// When the setting is off, a fence is an unknown message type.
TEST(ContinuousUpdates, HostileFencesEndWithTheSpecifiedError) {
    struct Case {
        bool advertised;
        std::vector<uint8_t> message;
        std::string text;
    };
    const Case cases[] = {
        {true, fence(request, std::vector<uint8_t>(65, 0)), "A Protocol error occurred. Invalid Data was retrieved."},
        {false, fence(request, {}),
         "A Protocol error occurred. An unsupported Server to Client Message (248) was retrieved."},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](Peer& peer) {
            handshakeNone(peer, 4, 2);
            peer.send(c.message);
            peer.receiveUntilClosed();
        });
        VNCConnectionSettings settings;
        settings.isContinuousUpdatesEnabled = c.advertised;
        ExtensionSession session(server.port(), settings);
        EXPECT_EQ(session.delegate->waitForEnd().errorDescription(), c.text);
    }
}

// The depth switch must first disable continuous updates and wait for the server to acknowledge
// with 150. Only then may the pixel format change go out, so the update already in flight is still
// decoded in the old format.
TEST(ContinuousUpdates, APixelFormatChangeWaitsUntilTheOldFormatsUpdatesHaveArrived) {
    std::promise<void> enabled;
    std::vector<uint8_t> disable, switched;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 2, 1);
        peer.send(std::vector<uint8_t>{150});
        peer.receive(10);  // enable
        enabled.set_value();
        disable = peer.receive(10);
        // Still in the old 32-bit format: it was on its way before the change.
        peer.send(update(rectangle(0, 0, 1, 1, 0) + std::vector<uint8_t>{0x11, 0x22, 0x33, 0}));
        peer.send(std::vector<uint8_t>{150});
        // 40 bytes: the 20-byte SetPixelFormat, a 10-byte non-incremental update request, and a
        // 10-byte enable, in that order.
        switched = peer.receive(20 + 10 + 10);
        // 15-bit full red at (1, 0) in the new format; each component widens by three bits.
        peer.send(update(rectangle(1, 0, 1, 1, 0) + std::vector<uint8_t>{0x00, 0x7C}));
        peer.send(fence(request, {}));
        peer.receive(9);  // answered after the update: the update was applied
        peer.close();
    });
    ExtensionSession session(server.port(), withContinuousUpdates());
    enabled.get_future().wait();
    const auto oldFramebuffer = session.connection->framebuffer();
    session.connection->updateColorDepth(VNCColorDepth::depth16);
    session.delegate->waitForEnd();
    server.waitForScript();

    EXPECT_EQ(disable, (std::vector<uint8_t>{150, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 16 bits per pixel, depth 16, little-endian, true colour, each channel max 31, with red,
    // green and blue shifts of 10, 5 and 0.
    const std::vector<uint8_t> pixelFormat16{0, 0, 0, 0, 16, 16, 0, 1, 0, 31, 0, 31, 0, 31, 10, 5, 0, 0, 0, 0};
    const std::vector<uint8_t> fullRequest{3, 0, 0, 0, 0, 0, 0, 2, 0, 1}, enable{150, 1, 0, 0, 0, 0, 0, 2, 0, 1};
    EXPECT_EQ(switched, pixelFormat16 + fullRequest + enable);
    // The update from before the change lands in the old framebuffer object, whose bytes match
    // those sent plus an alpha of 255.
    const uint8_t* old = oldFramebuffer->surfaceAddress();
    EXPECT_EQ(std::vector<uint8_t>(old, old + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 255}));
    const auto current = session.connection->framebuffer();
    ASSERT_NE(current, oldFramebuffer);
    // The second pixel, 4 bytes in. Bytes 0x00, 0x7C read little-endian are 0x7C00. Red is 31 at
    // shift 10, and 31 << 3 = 0xF8 lands in the third byte.
    const uint8_t* red = current->surfaceAddress() + 4;
    EXPECT_EQ(std::vector<uint8_t>(red, red + 4), (std::vector<uint8_t>{0, 0, 0xF8, 255}));
}

// A desktop size request is held until the server's first layout shows it supports the message. A
// newer request replaces one still waiting, so only 8 by 6 goes out. Only layouts with reason 1
// are answers; reason 2 is a change made elsewhere.
TEST(DesktopSize, ARequestWaitsForTheServersLayoutAndItsAnswerReachesTheDelegate) {
    std::promise<void> connected, requested;
    std::map<uint8_t, std::vector<uint8_t>> afterLayout;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        connected.set_value();
        requested.get_future().wait();
        // The server's layout shows it takes SetDesktopSize; the waiting request goes out now.
        peer.send(update(desktopLayout(0, 0, 4, 2, 7)));
        // The update request and the SetDesktopSize come from different threads, so they are
        // collected by type in either order. 24 bytes are an 8-byte header plus one 16-byte
        // screen.
        afterLayout = receiveMessages(peer, {{3, 10}, {251, 24}});
        // Refused, a change by another client (not an answer), then granted.
        peer.send(update(desktopLayout(1, 1, 4, 2, 7)));
        peer.receive(10);
        peer.send(update(desktopLayout(2, 0, 4, 2, 7)));
        peer.receive(10);
        peer.send(update(desktopLayout(1, 0, 8, 6, 7)));
        peer.receive(10);
        peer.close();
    });
    ExtensionSession session(server.port(), VNCConnectionSettings{});
    connected.get_future().wait();
    session.connection->requestDesktopSize(9, 9);
    session.connection->requestDesktopSize(8, 6);  // the newer request replaces the waiting one
    requested.set_value();
    session.delegate->waitForEnd();
    server.waitForScript();

    // Expected bytes: type 251, padding, width 8, height 6, one screen, padding, then screen id 7
    // at 0,0 with size 8 by 6 and flags 0.
    EXPECT_EQ(afterLayout[251], (std::vector<uint8_t>{251, 0, 0, 8, 0, 6, 1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 6, 0,
                                                      0, 0, 0}));
    // Only the two reason-1 layouts count: the refusal (status 1) and the grant (status 0).
    EXPECT_EQ(session.delegate->desktopSizeAnswers, (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(session.connection->framebuffer()->size(), (VNCSize{8, 6}));
}

// Runs once with the setting on and once with it off. Before confirmation both runs send the plain
// 8-byte key event. After confirmation only the enabled run switches to 12-byte messages carrying
// the scan code, and only when that code is non-zero.
TEST(ExtendedKeyEvents, CarryTheScanCodeOnceTheServerConfirmsThem) {
    for (const bool enabled : {true, false}) {
        std::promise<void> confirmed;
        std::vector<uint8_t> before, after;
        LoopbackServer server([&](Peer& peer) {
            handshakeNone(peer, 4, 2);
            before = peer.receive(8);
            peer.send(update(rectangle(0, 0, 0, 0, -258)));
            peer.receive(10);  // the update has been handled
            confirmed.set_value();
            // Enabled: two 12-byte extended events around the 8-byte plain event for 'b'.
            // Disabled: three plain events, 24 bytes.
            after = peer.receive(enabled ? 12 + 8 + 12 : 24);
            peer.close();
        });
        VNCConnectionSettings settings;
        settings.isExtendedKeyEventEnabled = enabled;
        ExtensionSession session(server.port(), settings);
        ASSERT_TRUE(
            session.delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
        session.connection->keyDown(VNCKeyCode::asciiCharacter('x'), 0x2D);  // not yet confirmed
        confirmed.get_future().wait();
        session.connection->keyDown(VNCKeyCode::asciiCharacter('y'), 0x15);
        session.connection->keyDown(VNCKeyCode::asciiCharacter('b'), 0);  // no scan code known
        session.connection->keyUp(VNCKeyCode::asciiCharacter('y'), 0x15);
        session.delegate->waitForEnd();
        server.waitForScript();

        EXPECT_EQ(before, keyEvent(true, 'x'));
        if (enabled) {
            const auto qemu = [](bool down, uint32_t keysym, uint32_t code) {
                return std::vector<uint8_t>{255, 0, 0, uint8_t(down)} + be32(keysym) + be32(code);
            };
            EXPECT_EQ(after, qemu(true, 'y', 0x15) + keyEvent(true, 'b') + qemu(false, 'y', 0x15));
        } else {
            EXPECT_EQ(after, keyEvent(true, 'y') + keyEvent(true, 'b') + keyEvent(false, 'y'));
        }
    }
}
