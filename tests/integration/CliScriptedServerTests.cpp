// quendle-cli against scripted servers: what it prints of what a server sends, and what it asks for.
#include "support/ServerScript.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace testsupport::serverscript;

namespace {

CommandResult snapshot(uint16_t port, const std::string& options = "") {
    const std::string path = makeTemporaryDirectory() + "/snapshot.png";
    return run(std::string(QUENDLE_CLI) + " snapshot --timeout 10 " + options + " 127.0.0.1::" + std::to_string(port) +
               " " + shellQuote(path) + " </dev/null 2>&1");
}

// Security None up to ServerInit with `name`; returns the client's SetEncodings list.
std::vector<int32_t> handshake(Peer& peer, const std::string& name) {
    greetWithSecurityNone(peer, 2, 2, name);
    const auto list = encodingsIn(receiveSetup(peer));
    std::vector<int32_t> encodings;
    for (size_t i = 0; i < list.size(); i += 4)
        encodings.push_back(int32_t(uint32_t(list[i]) << 24 | uint32_t(list[i + 1]) << 16 | uint32_t(list[i + 2]) << 8 | list[i + 3]));
    return encodings;
}

// Answers the first update request with the whole 2 × 2 screen in Raw pixels.
void sendScreen(Peer& peer) {
    peer.receive(10);
    peer.send(std::vector<uint8_t>{0, 0} + be16(1) + be16(0) + be16(0) + be16(2) + be16(2) + be32(0) +
              std::vector<uint8_t>(2 * 2 * 4, 0x80));
    peer.receiveUntilClosed();
}

}  // namespace

TEST(CliScriptedServer, ServerTextsReachTheTerminalWithoutControlCharacters) {
    // A name that is not UTF-8 reads as Latin-1; its controls never leave the engine.
    LoopbackServer named([](Peer& peer) {
        handshake(peer, "B\xFCro\x1B]0;owned\x07");
        sendScreen(peer);
    });
    auto result = snapshot(named.port());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("snapshot of “Büro\uFFFD]0;owned\uFFFD”"), std::string::npos) << result.output;

    // A refusal's reason is the server's own text: the tool shows its controls as escapes.
    LoopbackServer refusing([](Peer& peer) {
        peer.send("RFB 003.008\n");
        peer.receive(12);
        const std::string reason = "go\x1B[2J away\r\n\xC2\x9B";
        peer.send(std::vector<uint8_t>{0} + be32(uint32_t(reason.size())) + bytes(reason));
        peer.receiveUntilClosed();
    });
    result = snapshot(refusing.port());
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("Reason provided by the Server: go\\x1B[2J away\\x0D\\x0A\\u009B\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find('\x1B'), std::string::npos) << result.output;
}

TEST(CliScriptedServer, SnapshotsAskForLosslessEncodingsUnlessToldOtherwise) {
    const std::vector<int32_t> pseudo = {-224, -313, -308, -223, -307, -239, -251};  // as before the change
    struct Case {
        std::string options;
        std::vector<int32_t> frame;  // then the pseudo-encodings, and JPEG quality 6 with Tight
        bool withJPEGQuality;
    };
    const Case cases[] = {
        {"", {1, 16, 7, 6, 5, 0}, true},  // CopyRect, ZRLE, Tight, Zlib, Hextile, Raw
        {"--encodings hextile", {1, 5, 0}, false},
        {"--encodings tight,raw", {1, 7, 0}, true},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> asked;
        LoopbackServer server([&](Peer& peer) {
            asked = handshake(peer, "lossless");
            sendScreen(peer);
        });
        auto result = snapshot(server.port(), c.options);
        server.waitForScript();
        EXPECT_EQ(result.status, 0) << result.output;
        auto expected = c.frame;
        expected.insert(expected.end(), pseudo.begin(), pseudo.end());
        if (c.withJPEGQuality) expected.push_back(-26);
        expected.insert(expected.end(), {-312, -258});  // the tool's extensions: fences, QEMU key events
        EXPECT_EQ(asked, expected) << c.options;
    }
}

TEST(CliScriptedServer, ARepeaterAddressIsRefusedAtOnce) {
    LoopbackServer repeater([](Peer& peer) {
        peer.send("RFB 000.000\n");
        peer.receiveUntilClosed();
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = snapshot(repeater.port());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // not the 10-second time-out
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("That address answered like a VNC repeater rather than a VNC server"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("change the connection from Direct to Repeater"), std::string::npos) << result.output;
}
