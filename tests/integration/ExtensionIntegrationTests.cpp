// The protocol extensions against a real TigerVNC Xvnc, which speaks them all; what reached the
// server is read there with X programs (xclip).
#include "Clipboard/VNCClipboard.h"
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "support/RecordingDelegate.h"
#include "support/TestFiles.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>


using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The servers are given 15 s for everything here.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    // Every wait in this file polls its condition every 50 ms until it holds or the limit passes,
    // so a slow server only fails a test after the whole limit.
    return waitUntil(condition, limit, 50ms);
}

// Xvnc takes 256 KiB of clipboard text unless told otherwise.
XvncServer::Options largeClipboardServer() {
    XvncServer::Options options;
    // Raises the limit above the 5 MiB that largeText builds, which the default would cut.
    options.extraArguments = {"-MaxCutText", "20000000"};
    return options;
}

// Connects on construction and disconnects on destruction, asking for Raw only so no other decoder
// takes part, with both clipboard options on.
struct ExtendedSession {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    explicit ExtendedSession(const XvncServer& server, const std::function<void(VNCConnectionSettings&)>& adjust = {}) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = server.port();
        settings.frameEncodings = {VNCFrameEncodingType::raw};
        settings.isClipboardRedirectionEnabled = true;
        settings.isExtendedClipboardEnabled = true;
        // Runs after the defaults and before create, so a test can override any of them and the
        // change is in place when the connection is built.
        if (adjust) adjust(settings);
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
    }
    ~ExtendedSession() { connection->disconnect(); }

    bool connected() {
        return delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); });
    }
};

// Must be declared before the session in a test: the engine then finds the local text when it
// connects, and the session is destroyed, disconnecting, before the general clipboard is cleared.
struct InstalledClipboard {
    std::shared_ptr<VNCMemoryClipboard> clipboard = std::make_shared<VNCMemoryClipboard>();
    explicit InstalledClipboard(const std::string& initialText) {
        clipboard->setText(initialText);
        VNCClipboard::setGeneral(clipboard);
    }
    ~InstalledClipboard() { VNCClipboard::setGeneral(nullptr); }
};

std::string serverClipboard(const XvncServer& server) {
    const std::string path = server.directory() + "/read.txt";
    // Goes through a file in the server's directory rather than captured output, so the text comes
    // back exactly as xclip wrote it.
    server.runOnDisplay("xclip -o -selection clipboard > " + path);
    return readText(path);
}

// Mixes two-, three- and four-byte UTF-8 sequences, including an emoji with a skin-tone modifier.
const std::string worldText = "Привет, мир — Ёё\n你好，世界 日本語\n😀🎉👍🏽 done";

std::string largeText() {
    std::string text;
    text.reserve(5u << 20);
    // Numbered lines stay distinct, so a dropped or repeated piece changes the text; the loop
    // stops at the first line that reaches 5 × 2^20 = 5,242,880 bytes, overshooting by less than
    // one line.
    for (int line = 0; text.size() < (5u << 20); ++line) text += std::to_string(line) + " Ж中😀 abcdefghijklmnopqrstuvwxyz\n";
    return text;
}

}  // namespace

TEST(XvncExtendedClipboard, UTF8TextTravelsBothWaysExactly) {
    XvncServer server(largeClipboardServer());
    ASSERT_TRUE(server.isReady()) << server.logText();
    InstalledClipboard local(worldText);
    ExtendedSession session(server);
    ASSERT_TRUE(session.connected());
    EXPECT_TRUE(eventually([&] { return serverClipboard(server) == worldText; })) << serverClipboard(server);

    const std::string fromServer = "с сервера: Ünïcödé\n中文 ✓ 🚀\nend";
    // The returned owner keeps the server's clipboard held only while it is in scope, so it must
    // outlive the wait below.
    auto owner = server.ownClipboard(fromServer);
    EXPECT_TRUE(eventually([&] { return local.clipboard->text() == fromServer; })) << local.clipboard->text().value_or("");
}

TEST(XvncExtendedClipboard, LargeTextsTravelBothWays) {
    XvncServer server(largeClipboardServer());
    ASSERT_TRUE(server.isReady()) << server.logText();
    const std::string text = largeText();
    InstalledClipboard local(text);
    ExtendedSession session(server);
    ASSERT_TRUE(session.connected());
    // Thirty seconds rather than fifteen, for five mebibytes.
    EXPECT_TRUE(eventually([&] { return serverClipboard(server) == text; }, 30s));

    // xclip hands a text this large over in increments, which Xvnc does not take from a selection
    // owner; 200 KiB comes across in one piece.
    const std::string reversed = "back: " + text.substr(0, 200 * 1024);
    auto owner = server.ownClipboard(reversed);
    EXPECT_TRUE(eventually([&] { return local.clipboard->text() == reversed; }, 30s));
}

TEST(XvncContinuousUpdates, FlowThroughAPixelFormatChange) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ExtendedSession session(server, [](VNCConnectionSettings& s) { s.isContinuousUpdatesEnabled = true; });
    ASSERT_TRUE(session.connected());
    // Continuous updates must be active before the screen changes, or the new colour would not
    // come unasked.
    ASSERT_TRUE(eventually([&] { return session.connection->areContinuousUpdatesActive(); }));
    const auto pixelAt = [&](int x, int y) {
        const auto framebuffer = session.connection->framebuffer();
        // Four bytes per pixel with rows of exactly width × 4 bytes; the red check below shows
        // byte 2 holds red and byte 0 holds blue.
        const uint8_t* p = framebuffer->surfaceAddress() + (size_t(y) * framebuffer->size().width + x) * 4;
        return std::vector<uint8_t>(p, p + 4);
    };
    ASSERT_EQ(server.runOnDisplay("xsetroot -solid '#ff0000'").status, 0);
    EXPECT_TRUE(eventually([&] { return pixelAt(10, 10) == std::vector<uint8_t>{0, 0, 255, 255}; }));

    // Kept to tell when the depth change has replaced the framebuffer, since a new one is created
    // rather than the old one altered.
    const auto before = session.connection->framebuffer();
    session.connection->updateColorDepth(VNCColorDepth::depth16);
    ASSERT_TRUE(eventually([&] {
        return session.connection->framebuffer() != before && session.connection->areContinuousUpdatesActive();
    }));
    ASSERT_EQ(server.runOnDisplay("xsetroot -solid '#0000ff'").status, 0);
    // Blue in 15 bits, widened by three.
    EXPECT_TRUE(eventually([&] { return pixelAt(10, 10) == std::vector<uint8_t>{0xF8, 0, 0, 255}; }))
        << int(pixelAt(10, 10)[0]) << " " << int(pixelAt(10, 10)[2]);
    // The format change must not have dropped the connection.
    EXPECT_EQ(session.connection->connectionState().status, VNCConnectionStatus::connected);
}

TEST(XvncDesktopSize, ARequestResizesTheServersScreenAndARefusalIsAnswered) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ExtendedSession session(server);
    ASSERT_TRUE(session.connected());
    session.connection->requestDesktopSize(800, 600);
    EXPECT_TRUE(eventually([&] { return session.connection->framebuffer()->size() == VNCSize{800, 600}; }));
    EXPECT_NE(server.runOnDisplay("xrandr").output.find("current 800 x 600"), std::string::npos);
    // An accepted request is answered with 0.
    EXPECT_TRUE(session.delegate->waitFor([](RecordingDelegate& d) { return d.desktopSizeAnswers == std::vector<uint16_t>{0}; }));

    // A second server that refuses every resize; its answer is 1 and the screen stays at the
    // default 640 × 480.
    XvncServer fixed({.extraArguments = {"-AcceptSetDesktopSize=0"}});
    ASSERT_TRUE(fixed.isReady()) << fixed.logText();
    ExtendedSession refused(fixed);
    ASSERT_TRUE(refused.connected());
    refused.connection->requestDesktopSize(800, 600);
    EXPECT_TRUE(refused.delegate->waitFor([](RecordingDelegate& d) { return d.desktopSizeAnswers == std::vector<uint16_t>{1}; }));
    EXPECT_EQ(refused.connection->framebuffer()->size(), (VNCSize{640, 480}));
}

TEST(XvncExtendedClipboard, CommandLineSendsAndPrintsUTF8) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    const std::string output = server.directory() + "/cli.out";
    // --hold 6 keeps the tool connected long enough for the server's clipboard to reach it and be
    // printed to the output file.
    BackgroundProcess cli({QUENDLE_CLI, "snapshot", "--timeout", "20", "--encodings", "raw", "--send-clipboard",
                           worldText, "--print-clipboard", "--hold", "6",
                           "127.0.0.1::" + std::to_string(server.port()), server.directory() + "/cli.png"},
                          output);
    EXPECT_TRUE(eventually([&] { return serverClipboard(server) == worldText; })) << serverClipboard(server);
    auto owner = server.ownClipboard("für das Werkzeug 工具 🔧");
    // Twenty-five seconds covers the tool's hold and its exit, after which its output is complete.
    EXPECT_TRUE(eventually([&] { return !cli.isRunning(); }, 25s));
    const std::string printed = readText(output);
    EXPECT_NE(printed.find("für das Werkzeug 工具 🔧\n"), std::string::npos) << printed;
}
