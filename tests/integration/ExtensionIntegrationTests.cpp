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
    return waitUntil(condition, limit, 50ms);
}

// Xvnc takes 256 KiB of clipboard text unless told otherwise.
XvncServer::Options largeClipboardServer() {
    XvncServer::Options options;
    options.extraArguments = {"-MaxCutText", "20000000"};
    return options;
}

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
    server.runOnDisplay("xclip -o -selection clipboard > " + path);
    return readText(path);
}

const std::string worldText = "Привет, мир — Ёё\n你好，世界 日本語\n😀🎉👍🏽 done";

std::string largeText() {
    std::string text;
    text.reserve(5u << 20);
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
    EXPECT_TRUE(eventually([&] { return serverClipboard(server) == text; }, 30s));

    // xclip hands a text this large over in increments, which Xvnc does not take from a selection
    // owner; 200 KiB comes across in one piece.
    const std::string reversed = "back: " + text.substr(0, 200 * 1024);
    auto owner = server.ownClipboard(reversed);
    EXPECT_TRUE(eventually([&] { return local.clipboard->text() == reversed; }, 30s));
}

TEST(XvncExtendedClipboard, CommandLineSendsAndPrintsUTF8) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    const std::string output = server.directory() + "/cli.out";
    BackgroundProcess cli({QUENDLE_CLI, "snapshot", "--timeout", "20", "--encodings", "raw", "--send-clipboard",
                           worldText, "--print-clipboard", "--hold", "6",
                           "127.0.0.1::" + std::to_string(server.port()), server.directory() + "/cli.png"},
                          output);
    EXPECT_TRUE(eventually([&] { return serverClipboard(server) == worldText; })) << serverClipboard(server);
    auto owner = server.ownClipboard("für das Werkzeug 工具 🔧");
    EXPECT_TRUE(eventually([&] { return !cli.isRunning(); }, 25s));
    const std::string printed = readText(output);
    EXPECT_NE(printed.find("für das Werkzeug 工具 🔧\n"), std::string::npos) << printed;
}
