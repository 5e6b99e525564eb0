/*
 * Tests the RFB handshake, the session's message loop and the connection lifecycle. Most tests run
 * a real VNCConnection against a LoopbackServer whose lambda plays the server side byte by byte;
 * the last two use a ScriptedTransport supplied through a transport provider. `Session::run`
 * connects and waits for the final state. The test then checks the bytes the script captured, what
 * the delegate recorded and the final error text. `waitForScript()` is called before anything
 * captured by the script is read, so those values have been written.
 */
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "Security/VNCDES.h"
#include "support/Loopback.h"
#include "support/RecordingDelegate.h"
#include "support/ScriptedTransport.h"
#include "support/ServerScript.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace testsupport::serverscript;

namespace {

// Creating the session only builds the connection; nothing happens on the network until `run()` or
// `connect()`.
struct Session {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    // The settings are taken by value, so the host and port always point at the loopback server,
    // whatever the caller passed.
    explicit Session(uint16_t port, VNCConnectionSettings settings = {}) {
        settings.hostname = "127.0.0.1";
        settings.port = port;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
    }
    // Disconnects on scope exit, including after a failed assertion.
    ~Session() { connection->disconnect(); }
    VNCConnectionState run() {
        connection->connect();
        return delegate->waitForEnd();
    }
};

// Turns a final state without a VNCError into a thrown exception that carries the description, so
// the test fails with a message instead of dereferencing null.
const VNCError& requireVNCError(const VNCConnectionState& state) {
    const VNCError* error = asVNCError(state);
    if (!error) throw std::runtime_error("final state carries no VNCError: " + state.errorDescription());
    return *error;
}

}  // namespace

// Versions 003.889 and 004.000 are answered with 003.008, while 003.005 is echoed back unchanged.
// Each server then offers zero security types with the 7-byte reason "go away", and that reason
// shows up in the error text.
TEST(Handshake, NewerServersAreAnsweredWithThreeEight) {
    for (const char* version : {"RFB 003.889\n", "RFB 004.000\n", "RFB 003.005\n"}) {
        std::vector<uint8_t> answer;
        LoopbackServer server([&](Peer& peer) {
            peer.send(version);
            answer = peer.receive(12);
            peer.send(std::vector<uint8_t>{0});
            peer.send(be32(7) + bytes("go away"));
        });
        Session session(server.port());
        auto end = session.run();
        server.waitForScript();
        const std::string expected = std::string(version) == "RFB 003.005\n" ? version : "RFB 003.008\n";
        EXPECT_EQ(std::string(answer.begin(), answer.end()), expected);
        EXPECT_TRUE(requireVNCError(end).isAuthentication(VNCAuthenticationError::Kind::serverOfferedNoAuthTypes));
        EXPECT_EQ(end.errorDescription(),
                  "Authentication failed. The Server offered no authentication types. Reason provided by the Server: go away");
    }
}

// A server that announces 000.000 is treated as a repeater. The client sends nothing at all and
// closes, so `receiveUntilClosed` returns an empty buffer.
TEST(Handshake, ARepeaterGreetingEndsAtOnceWithWhatToChange) {
    std::vector<uint8_t> sent;
    LoopbackServer server([&](Peer& peer) {
        peer.send("RFB 000.000\n");
        sent = peer.receiveUntilClosed();  // a repeater waits for an ID or a target here
    });
    Session session(server.port());
    auto end = session.run();
    server.waitForScript();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(requireVNCError(end).isProtocol(VNCProtocolError::Kind::repeaterGreeting));
    EXPECT_EQ(end.errorDescription(),
              "That address answered like a VNC repeater rather than a VNC server, so the connection was stopped "
              "before a password was sent. To go through the repeater, change the connection from Direct to "
              "Repeater and give the repeater ID the server was configured with, or the address of the machine the "
              "repeater should connect you to. (It announced version 000.000, as only a repeater does.)");
}

// Under RFB 3.3 the server names the security type as a 4-byte value, and with None the client
// goes straight on to ClientInit without reading a security result. With `isShared` false,
// ClientInit is the single byte 0. After the setup messages and one 10-byte update request, the
// server closes, which ends the session with a connection-closed error.
TEST(Handshake, ThreeThreeNoneSkipsTheSecurityResult) {
    std::vector<uint8_t> clientInit;
    LoopbackServer server([&](Peer& peer) {
        peer.send("RFB 003.003\n");
        peer.receive(12);
        peer.send(be32(1));
        clientInit = peer.receive(1);  // no security result was expected before this
        peer.send(serverInit(2, 2, "three-three"));
        receiveSetup(peer);
        peer.receive(10);
        peer.close();
    });
    VNCConnectionSettings settings;
    settings.isShared = false;
    Session session(server.port(), settings);
    auto end = session.run();
    server.waitForScript();
    EXPECT_EQ(clientInit, std::vector<uint8_t>{0});
    EXPECT_TRUE(session.delegate->reached(VNCConnectionStatus::connected));
    EXPECT_EQ(session.connection->negotiatedSecurityMethod(), VNCSecurityMethod::noAuthentication);
    EXPECT_EQ(session.connection->offeredSecurityTypes(), std::vector<uint32_t>{1});
    EXPECT_EQ(session.connection->desktopName(), "three-three");
    EXPECT_TRUE(requireVNCError(end).isConnection(VNCConnectionError::Kind::closed));
}

// The challenge bytes are 0, 17, …, 255. The offer is two types, 16 and 2, and the client picks 2.
// Only the first 8 bytes of the password form the DES key, so the response must equal the
// challenge encrypted in ECB mode under the key for "secret-l". The failure result 1 carries the
// 14-byte reason, and exactly one credential request of type vnc is made.
TEST(Handshake, VNCAuthenticationAnswersTheChallengeAndReportsTheReason) {
    std::array<uint8_t, 16> challenge;
    for (size_t i = 0; i < 16; ++i) challenge[i] = static_cast<uint8_t>(i * 17);
    std::vector<uint8_t> chosen, response;
    LoopbackServer server([&](Peer& peer) {
        peer.send("RFB 003.008\n");
        peer.receive(12);
        peer.send(std::vector<uint8_t>{2, 16, 2});  // Tight and VNC auth offered
        chosen = peer.receive(1);
        peer.send(std::vector<uint8_t>(challenge.begin(), challenge.end()));
        response = peer.receive(16);
        peer.send(be32(1) + be32(14) + bytes("wrong password"));
    });
    Session session(server.port());
    session.delegate->credential = std::make_shared<VNCPasswordCredential>("secret-longer-than-eight");
    auto end = session.run();
    server.waitForScript();

    EXPECT_EQ(chosen, std::vector<uint8_t>{2});
    auto key = vncAuthenticationKey(std::span(reinterpret_cast<const uint8_t*>("secret-l"), 8));
    auto expected = challenge;
    ASSERT_TRUE(desEncryptECB(key, expected));
    EXPECT_EQ(response, std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(session.delegate->credentialRequests, std::vector<VNCAuthenticationType>{VNCAuthenticationType::vnc});
    EXPECT_EQ(end.errorDescription(),
              "Authentication failed. Security handshaking failed. Reason provided by the Server: wrong password");
}

// No credential is set on the delegate. After VNC authentication is chosen and the 16-byte
// challenge arrives, the sign-in ends with noAuthenticationDataProvided.
TEST(Handshake, NoCredentialEndsTheSignIn) {
    LoopbackServer server([&](Peer& peer) {
        peer.send("RFB 003.008\n");
        peer.receive(12);
        peer.send(std::vector<uint8_t>{1, 2});
        peer.receive(1);
        peer.send(std::vector<uint8_t>(16, 0));
        peer.receiveUntilClosed();
    });
    Session session(server.port());
    auto end = session.run();
    EXPECT_TRUE(requireVNCError(end).isAuthentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided));
}

// Offers {2, 1} pick 1 and {2, 30} pick 30. Offer {19, 2} picks 2, or 19 once a TLS upgrade
// provider is set. An offer of {16} alone leaves the client unable to decide, and it sends
// nothing. With a chooser, an answer of vnc sends 2, and an answer of veNCrypt, which the offer
// {1, 2} lacks, sends 1.
TEST(Handshake, SecurityTypeChoice) {
    using M = VNCSecurityMethod;
    struct Case {
        std::vector<uint8_t> offer;
        std::optional<M> chooserAnswer;
        bool withChooser;
        bool withUpgrade;
        std::optional<uint8_t> expected;  // none: the client could not decide
    };
    const Case cases[] = {
        {{2, 1}, {}, false, false, 1},     {{2, 30}, {}, false, false, 30},       {{19, 2}, {}, false, false, 2},
        {{19, 2}, {}, false, true, 19},    {{16}, {}, false, false, std::nullopt}, {{1, 2}, M::vnc, true, false, 2},
        {{1, 2}, M::veNCrypt, true, false, 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> chosen;
        LoopbackServer server([&](Peer& peer) {
            peer.send("RFB 003.008\n");
            peer.receive(12);
            peer.send(std::vector<uint8_t>{uint8_t(c.offer.size())} + c.offer);
            chosen = peer.receive(1);
            peer.close();
        });
        Session session(server.port());
        if (c.withChooser) {
            session.connection->setSecurityTypeChooser([&](const std::vector<M>&) { return c.chooserAnswer; });
        }
        if (c.withUpgrade) {
            // This provider hands back the same transport; the tests use its presence alone to
            // decide whether 19 is picked.
            session.connection->setTLSUpgradeProvider(
                [](std::shared_ptr<VNCTransport> t, const std::string&) { return t; });
        }
        auto end = session.run();
        server.waitForScript();
        if (c.expected) {
            EXPECT_EQ(chosen, std::vector<uint8_t>{*c.expected});
        } else {
            EXPECT_TRUE(chosen.empty());
            EXPECT_TRUE(requireVNCError(end).isAuthentication(
                VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType));
        }
    }
}

// ServerInit is a 4×4 size, a 24-bit pixel format and then a name length of 65537 or 0xFFFFFFFF.
// Both are refused as invalid data during the Receive Server Init phase, before any name bytes are
// read.
TEST(Handshake, HostileServerInitIsRefused) {
    struct Case {
        std::vector<uint8_t> init;
        const char* phaseText;
    };
    auto pf = VNCProtocol::PixelFormat::forColorDepth(24).encode();
    const std::vector<uint8_t> start = be16(4) + be16(4) + std::vector<uint8_t>(pf.begin(), pf.end());
    for (const auto& init : {start + be32(65537), start + be32(0xFFFFFFFF)}) {
        LoopbackServer server([&](Peer& peer) {
            peer.send("RFB 003.008\n");
            peer.receive(12);
            peer.send(std::vector<uint8_t>{1, 1});
            peer.receive(1);
            peer.send(be32(0));
            peer.receive(1);
            peer.send(init);
            peer.receiveUntilClosed();
        });
        Session session(server.port());
        auto end = session.run();
        EXPECT_EQ(end.errorDescription(),
                  "The Connection was closed during the \"Receive Server Init\" handshaking phase. "
                  "A Protocol error occurred. Invalid Data was retrieved.");
    }
}

// Valid UTF-8 is kept; otherwise the whole name is read as Latin-1, so the cut sequence "\xC3("
// becomes "Ã(". C0 controls, DEL and C1 controls, whether raw Latin-1 or UTF-8 encoded, each
// become U+FFFD. The name ends at the first NUL.
TEST(Handshake, DesktopNameIsUTF8ElseLatin1AndNeverCarriesControls) {
    struct Case {
        std::string sent;
        std::string name;
    };
    const Case cases[] = {
        {"B\xC3\xBCro \xE2\x80\x94 \xE4\xB8\xAD", "Büro — 中"},                  // valid UTF-8 is kept
        {"B\xFCro", "Büro"},                                                      // one Latin-1 byte for ü
        {"caf\xE9 \xA9\x80", "café ©\uFFFD"},                                      // Latin-1, C1 control 0x80
        {"x\xC3(", "xÃ("},                                                        // a cut UTF-8 sequence
        {"evil\x1B]0;owned\x07\x1B[2J\r\nline\t\x7F", "evil\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD\uFFFDline\uFFFD\uFFFD"},
        {"c1 \xC2\x9B" "31m", "c1 \uFFFD31m"},                                     // UTF-8 encoded CSI
        {std::string("cut\0here", 8), "cut"},
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](Peer& peer) {
            greetWithSecurityNone(peer, 2, 2, c.sent);
            receiveSetup(peer);
            peer.receive(10);
            peer.close();
        });
        Session session(server.port());
        session.run();
        server.waitForScript();
        EXPECT_TRUE(session.delegate->reached(VNCConnectionStatus::connected)) << c.name;
        EXPECT_EQ(session.connection->desktopName(), c.name);
    }
}

// A failure reason announced as 0xFFFFFFFF bytes is not read, so the error carries no "Reason
// provided by the Server" part.
TEST(Handshake, SecurityReasonOfFourGigabytesIsNotRead) {
    LoopbackServer server([&](Peer& peer) {
        peer.send("RFB 003.008\n");
        peer.receive(12);
        peer.send(std::vector<uint8_t>{1, 1});
        peer.receive(1);
        peer.send(be32(1) + be32(0xFFFFFFFF));
        peer.receiveUntilClosed();
    });
    Session session(server.port());
    auto end = session.run();
    EXPECT_EQ(end.errorDescription(), "Authentication failed. Security handshaking failed.");
}

// The first update has two raw 1×1 pixels at (0, 0) and (1, 1), then a CopyRect of 2×2 to (2, 0)
// from (0, 0). The first request is non-incremental (second byte 0) for the full 4×2, and the one
// after an update is incremental (1). Message 150 makes the client ask again, Bell is accepted,
// and the unknown type 4 ends the session with that number in the error.
TEST(Session, UpdatesFlowAndRequestsBecomeIncremental) {
    std::vector<uint8_t> firstRequest, secondRequest;
    LoopbackServer server([&](Peer& peer) {
        greetWithSecurityNone(peer, 4, 2, "updates");
        receiveSetup(peer);
        firstRequest = peer.receive(10);
        // Two raw rectangles, then a CopyRect.
        std::vector<uint8_t> update = {0, 0, 0, 3};
        update = update + be16(0) + be16(0) + be16(1) + be16(1) + be32(0) + std::vector<uint8_t>{1, 2, 3, 0};
        update = update + be16(1) + be16(1) + be16(1) + be16(1) + be32(0) + std::vector<uint8_t>{4, 5, 6, 0};
        update = update + be16(2) + be16(0) + be16(2) + be16(2) + be32(1) + be16(0) + be16(0);
        peer.send(update);
        secondRequest = peer.receive(10);
        peer.send(std::vector<uint8_t>{150});  // EndOfContinuousUpdates asks for another update at once
        peer.receive(10);
        peer.send(std::vector<uint8_t>{2});  // Bell
        peer.send(std::vector<uint8_t>{4});  // unknown message type
        peer.receiveUntilClosed();
    });
    Session session(server.port());
    auto end = session.run();
    server.waitForScript();
    EXPECT_EQ(firstRequest, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 4, 0, 2}));
    EXPECT_EQ(secondRequest, (std::vector<uint8_t>{3, 1, 0, 0, 0, 0, 0, 4, 0, 2}));
    EXPECT_EQ(session.delegate->updates,
              (std::vector<VNCRegion>{VNCRegion(0, 0, 1, 1), VNCRegion(1, 1, 1, 1), VNCRegion(2, 0, 2, 2)}));
    auto fb = session.connection->framebuffer();
    const uint8_t* p = fb->surfaceAddress();
    // At 4 bytes per pixel, offset 8 is pixel (2, 0). It holds the first raw pixel's bytes copied
    // there, with the fourth byte set to 255.
    EXPECT_EQ(std::vector<uint8_t>(p + 8, p + 12), (std::vector<uint8_t>{1, 2, 3, 255}));  // copied to (2, 0)
    EXPECT_EQ(session.connection->rectanglesByEncoding(), (std::map<int32_t, uint64_t>{{0, 2}, {1, 1}}));
    EXPECT_EQ(end.errorDescription(),
              "A Protocol error occurred. An unsupported Server to Client Message (4) was retrieved.");
}

// A rectangle at x 1 with width 4 passes the 4-wide screen and is refused as invalid data.
// Encoding 99 is unknown, and -251 is named but not implemented. Message type 3 with a length of
// 16777217 is refused. A 4×2 raw rectangle needs 32 bytes, but only 5 arrive before the close.
TEST(Session, HostileUpdatesEndWithTheSpecifiedError) {
    struct Case {
        std::vector<uint8_t> message;
        std::string text;
    };
    const auto header = [](uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
        return be16(x) + be16(y) + be16(w) + be16(h) + be32(uint32_t(encoding));
    };
    const Case cases[] = {
        {std::vector<uint8_t>{0, 0, 0, 1} + header(1, 0, 4, 1, 0), "A Protocol error occurred. Invalid Data was retrieved."},
        {std::vector<uint8_t>{0, 0, 0, 1} + header(0, 0, 1, 1, 99),
         "A Protocol error occurred. An Encoding Type (99) which is not supported by the client was requested by the "
         "server."},
        {std::vector<uint8_t>{0, 0, 0, 1} + header(0, 0, 0, 0, -251),
         "A Protocol error occurred. The feature \"Pseudo Encoding: Compression Level 6\" is not implemented."},
        {std::vector<uint8_t>{3, 0, 0, 0} + be32(16777217), "A Protocol error occurred. Invalid Data was retrieved."},
        {std::vector<uint8_t>{0, 0, 0, 1} + header(0, 0, 4, 2, 0) + std::vector<uint8_t>(5, 0),
         "The Connection was closed."},  // closed mid-rectangle
    };
    for (const auto& c : cases) {
        LoopbackServer server([&](Peer& peer) {
            handshakeNone(peer, 4, 2);
            peer.send(c.message);
            peer.close();
        });
        Session session(server.port());
        auto end = session.run();
        EXPECT_EQ(end.errorDescription(), c.text);
    }
}

// The update announces 100 rectangles, but the first is LastRect (-224), which ends the update.
// The next request is sent at once and the server closes, so the end is a plain close rather than
// a read of the rest.
TEST(Session, LastRectEndsTheUpdateEarly) {
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        std::vector<uint8_t> update = {0, 0, 0, 100};
        update = update + be16(0) + be16(0) + be16(0) + be16(0) + be32(uint32_t(-224));
        peer.send(update);
        peer.receive(10);  // the next request follows at once; the other 99 are never read
        peer.close();
    });
    Session session(server.port());
    auto end = session.run();
    EXPECT_TRUE(requireVNCError(end).isConnection(VNCConnectionError::Kind::closed));
}

// A DesktopSize rectangle (-223) of 8×6 replaces the framebuffer. The next request is
// non-incremental and covers the new 8×6, exactly one resize is reported, and the first screen has
// id 0.
TEST(Session, DesktopSizeReplacesTheFramebufferAndAsksForAFullUpdate) {
    std::vector<uint8_t> request;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        std::vector<uint8_t> update = {0, 0, 0, 1};
        update = update + be16(0) + be16(0) + be16(8) + be16(6) + be32(uint32_t(-223));
        peer.send(update);
        request = peer.receive(10);
        peer.close();
    });
    Session session(server.port());
    session.run();
    server.waitForScript();
    EXPECT_EQ(request, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 8, 0, 6}));
    EXPECT_EQ(session.delegate->resizes, 1);
    EXPECT_EQ(session.connection->framebuffer()->size(), (VNCSize{8, 6}));
    EXPECT_EQ(session.connection->framebuffer()->screens()[0].id, 0u);
}

// The colour-map message sets entry 7, one colour, with red 0xFFFF and green and blue 0. After the
// resize to 6×3, a raw 8-bit pixel of value 7 is sent at (5, 2).
TEST(Session, ColourMapSurvivesADesktopSizeChange) {
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        // Entry 7 is pure red; then the screen grows; then one pixel of value 7.
        std::vector<uint8_t> map = {1, 0, 0, 7, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0};
        peer.send(map);
        std::vector<uint8_t> resize = {0, 0, 0, 1};
        peer.send(resize + be16(0) + be16(0) + be16(6) + be16(3) + be32(uint32_t(-223)));
        peer.receive(10);
        std::vector<uint8_t> update = {0, 0, 0, 1};
        peer.send(update + be16(5) + be16(2) + be16(1) + be16(1) + be32(0) + std::vector<uint8_t>{7});
        peer.receive(10);
        peer.close();
    });
    VNCConnectionSettings settings;
    settings.colorDepth = VNCColorDepth::depth8;
    Session session(server.port(), settings);
    session.run();
    auto fb = session.connection->framebuffer();
    ASSERT_EQ(fb->size(), (VNCSize{6, 3}));
    // Pixel (5, 2) on a 6-wide surface at 4 bytes per pixel starts at (2·6 + 5)·4 = 68; red lands
    // in the third byte and alpha in the fourth.
    const uint8_t* p = fb->surfaceAddress() + (2 * 6 + 5) * 4;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
}

// A message queued before `connect()` is dropped. The first 8 bytes the server reads are therefore
// the 'y' event: type 4, down flag 1, two padding bytes and the 4-byte key.
TEST(Session, InputQueuedBeforeTheFramebufferIsDiscardedAndLaterInputIsSent) {
    std::vector<uint8_t> received;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        received = peer.receive(8);
        peer.close();
    });
    Session session(server.port());
    session.connection->enqueueMessage(VNCProtocol::keyEvent(true, 'x'));  // before connecting: dropped
    session.connection->connect();
    ASSERT_TRUE(session.delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
    session.connection->enqueueMessage(VNCProtocol::keyEvent(true, 'y'));
    session.delegate->waitForEnd();
    server.waitForScript();
    EXPECT_EQ(received, (std::vector<uint8_t>{4, 1, 0, 0, 0, 0, 0, 'y'}));
}

// The second `disconnect()` and the `connect()` that follows it change nothing. The delegate sees
// exactly four statuses, and the end carries no error.
TEST(Lifecycle, DisconnectIsFinalAndHappensOnce) {
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 4, 2);
        peer.receiveUntilClosed();
    });
    Session session(server.port());
    session.connection->connect();
    ASSERT_TRUE(session.delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
    session.connection->disconnect();
    session.connection->disconnect();
    session.connection->connect();
    auto end = session.delegate->waitForEnd();
    EXPECT_FALSE(end.error);
    std::vector<VNCConnectionStatus> statuses;
    for (auto& s : session.delegate->states) statuses.push_back(s.status);
    EXPECT_EQ(statuses, (std::vector<VNCConnectionStatus>{VNCConnectionStatus::connecting, VNCConnectionStatus::connected,
                                                          VNCConnectionStatus::disconnecting,
                                                          VNCConnectionStatus::disconnected}));
}

TEST(Lifecycle, RefusedConnectionFailsAtOnce) {
    uint16_t port;
    { LoopbackServer closed([](Peer&) {}); port = closed.port(); }
    Session session(port);
    auto start = std::chrono::steady_clock::now();
    auto end = session.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(end.errorDescription(), "The Connection was closed. The Connection failed. Connection refused");
}

// The transport starts out in its own default state, and the connection never calls its start. The
// provider can be replaced before `connect()` but not once the transport exists. The script offers
// zero types with an empty reason.
TEST(Lifecycle, ProviderTransportAlreadyReadyIsNeverStarted) {
    auto transport = std::make_shared<ScriptedTransport>(bytes("RFB 003.008\n") + std::vector<uint8_t>{0} + be32(0));
    auto delegate = std::make_shared<RecordingDelegate>();
    VNCConnectionSettings settings;
    auto connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
    connection->setDelegate(delegate);
    EXPECT_TRUE(connection->setTransportProvider([&](const std::string&, uint16_t) { return transport; }));
    connection->connect();
    EXPECT_FALSE(connection->setTransportProvider(nullptr));  // refused once the transport exists
    auto end = delegate->waitForEnd();
    EXPECT_FALSE(transport->started);
    EXPECT_TRUE(requireVNCError(end).isAuthentication(VNCAuthenticationError::Kind::serverOfferedNoAuthTypes));
    connection->disconnect();
}

// The transport starts in setup, so `connect()` starts it. A waiting state with an error does not
// end the session; the following ready state lets the handshake run on to the same no-types end.
TEST(Lifecycle, WaitingTransportThatBecomesReadyContinues) {
    auto transport = std::make_shared<ScriptedTransport>(bytes("RFB 003.008\n") + std::vector<uint8_t>{0} + be32(0));
    transport->state = VNCTransportState::setup();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = VNCConnection::create(VNCConnectionSettings{}, std::make_shared<VNCNSLogLogger>());
    connection->setDelegate(delegate);
    connection->setTransportProvider([&](const std::string&, uint16_t) { return transport; });
    connection->connect();
    EXPECT_TRUE(transport->started);
    transport->state = VNCTransportState::waiting(std::make_exception_ptr(std::runtime_error("no path")));
    transport->handler(transport->state);
    transport->state = VNCTransportState::ready();
    transport->handler(transport->state);
    auto end = delegate->waitForEnd();
    EXPECT_TRUE(requireVNCError(end).isAuthentication(VNCAuthenticationError::Kind::serverOfferedNoAuthTypes));
    connection->disconnect();
}
