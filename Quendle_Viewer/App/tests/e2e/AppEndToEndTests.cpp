// The application run as a user runs it: a real window on its own X display, typed at with
// xdotool, reaching real Xvnc servers on loopback, with passwords in the real keyring (the suites
// are named for run-with-keyring.sh's phases).

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include "AppUnderTest.h"
#include "Connections/ConnectionInventoryFile.h"
#include "support/Loopback.h"

namespace {

using namespace std::chrono_literals;
using e2e::AppUnderTest;
using testsupport::XvncServer;

// What the remote screen shows, so that a screenshot of the window can tell it is there.
constexpr const char* remoteColour = "#e63946";

std::unique_ptr<XvncServer> paintedServer(const std::string& password = {}) {
    XvncServer::Options options;
    if (!password.empty()) {
        options.securityTypes = "VncAuth";
        options.password = password;
    }
    auto server = std::make_unique<XvncServer>(options);
    EXPECT_TRUE(server->isReady()) << server->logText();
    EXPECT_TRUE(server->paintPicture(std::string("-size 640x480 xc:'") + remoteColour + "'"));
    return server;
}

// The editor is open on a new connection: fills in a direct connection and saves it with Return.
void addDirectConnection(const AppUnderTest& app, const std::string& name, uint16_t port,
                         const std::string& password = {}) {
    app.type(name);
    app.keys("Tab Tab");  // "Connect by", then the host
    app.type("127.0.0.1");
    app.keys("Tab ctrl+a");
    app.type(std::to_string(port));
    if (!password.empty()) {
        app.keys("Tab Tab");  // "Sign in with", then the password
        app.type(password);
    }
    app.keys("Return");
}

bool showsRemoteScreen(const AppUnderTest& app, const std::string& name) {
    return testsupport::waitUntil([&] { return app.shareOfColour(app.screenshot(name), remoteColour) > 0.05; }, 20s,
                                  200ms);
}

void addOpenEditDelete(double scale) {
    auto server = paintedServer("demo-pw");
    AppUnderTest app(scale);
    ASSERT_TRUE(app.launch());
    app.screenshot("main-window-empty");

    app.keys("ctrl+n");
    ASSERT_TRUE(app.waitForWindow("New Connection"));
    app.screenshot("editor-new");
    addDirectConnection(app, "Lab", server->port(), "demo-pw");
    ASSERT_TRUE(app.waitForConnectionsText("\"Lab\"")) << app.connectionsText();
    EXPECT_EQ(app.connectionsText().find("demo-pw"), std::string::npos) << "passwords never go in the file";
    EXPECT_FALSE(app.hasWindow("New Connection"));

    // The list has the keyboard: move to the row and open it; the password comes from the keyring.
    app.keys("Down Return");
    ASSERT_TRUE(showsRemoteScreen(app, "session-connected")) << "the remote screen did not appear";

    // The remote screen took the keyboard; clicking the opened row gives it back to the list.
    app.clickFirstRow();
    app.keys("Menu Down Return");  // "Edit…"
    ASSERT_TRUE(app.waitForWindow("Edit Connection"));
    std::this_thread::sleep_for(1s);  // the saved secrets arrive from the keyring
    app.screenshot("editor-edit");
    app.keys("ctrl+a");
    app.type("Lab two");
    app.keys("Return");
    ASSERT_TRUE(app.waitForConnectionsText("\"Lab two\"")) << app.connectionsText();

    app.keys("Delete");
    ASSERT_TRUE(app.waitForWindow("Delete “Lab two”"));
    app.screenshot("delete-confirmation");
    app.keys("Escape");  // Cancel
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.hasWindow("Delete “Lab two”"); }, 5s, e2e::poll));
    EXPECT_NE(app.connectionsText().find("\"Lab two\""), std::string::npos) << "Cancel deleted it";
    app.keys("Delete");
    ASSERT_TRUE(app.waitForWindow("Delete “Lab two”"));
    app.keys("shift+Tab space");  // from "Cancel" back to "Delete"
    ASSERT_TRUE(app.waitForConnectionsText("\"Lab two\"", false)) << app.connectionsText();
    app.screenshot("main-window-after-delete");
}

TEST(Keychain, AddOpenEditAndDeleteAConnectionThroughTheWindows) { addOpenEditDelete(1.0); }

TEST(Keychain, AddOpenEditAndDeleteAtTwiceTheScale) { addOpenEditDelete(2.0); }

TEST(Keychain, AnAddressOnTheCommandLineOpensASessionAndSavesNothing) {
    auto server = paintedServer();
    AppUnderTest app;
    ASSERT_TRUE(app.launch({"vnc://127.0.0.1::" + std::to_string(server->port())}));
    EXPECT_TRUE(showsRemoteScreen(app, "session-from-command-line"));
    EXPECT_EQ(app.connectionsText().find("127.0.0.1"), std::string::npos) << app.connectionsText();
}

TEST(Keychain, AConnectionThatCannotBeReachedSaysWhy) {
    AppUnderTest app;
    ASSERT_TRUE(app.launch({"127.0.0.1::" + std::to_string(testsupport::freeTCPPort())}));
    // The progress view moves; the failure that replaces it holds still.
    std::string before = app.screenshot("session-failed-before");
    const bool still = testsupport::waitUntil([&] {
        const std::string after = app.screenshot("session-failed");
        const bool same = testsupport::countDifferentPixels(before, after, 0) == 0;
        before = app.screenshot("session-failed-before");
        return same;
    }, 15s, 500ms);
    EXPECT_TRUE(still) << "the window never settled on the failure";
    EXPECT_EQ(app.connectionsText().find("127.0.0.1"), std::string::npos) << app.connectionsText();
}

// Killed at random moments while it saves: connections.json is always whole, and what was saved
// before stays saved.
TEST(Keychain, KilledWhileSavingNeverLosesTheConnectionsFile) {
    AppUnderTest app;
    std::mt19937 random(std::random_device{}());
    size_t saved = 0;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(app.launch());
        app.keys("ctrl+n");
        ASSERT_TRUE(app.waitForWindow("New Connection"));
        addDirectConnection(app, "Round " + std::to_string(round), 5900);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
        app.kill();

        std::vector<StoredConnection> connections;
        ASSERT_NO_THROW(connections = ConnectionInventoryFile(app.connectionsFile()).load().connections)
            << app.connectionsText();
        EXPECT_GE(connections.size(), saved) << "a connection saved before was lost";
        saved = connections.size();
    }
}

// Without a working keyring a password cannot be kept: the connection is saved all the same and the
// window says what went wrong.
void savingWithoutTheKeyringSaysSo() {
    AppUnderTest app;
    ASSERT_TRUE(app.launch());
    app.keys("ctrl+n");
    ASSERT_TRUE(app.waitForWindow("New Connection"));
    addDirectConnection(app, "No keyring", 5900, "secret");
    ASSERT_TRUE(app.waitForConnectionsText("\"No keyring\""));
    EXPECT_TRUE(app.waitForWindow("Something went wrong"));
    app.screenshot("problem-alert");
    app.keys("Return");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !app.hasWindow("Something went wrong"); }, 5s, e2e::poll));
}

TEST(KeychainLocked, SavingAPasswordIntoALockedKeyringSavesTheConnectionAndSaysSo) {
    // Locked through the Secret Service itself (secret-tool's lock waits for ever on this bus), and
    // nothing can unlock it again: no prompt can be shown here.
    const std::string service = "timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                "/org/freedesktop/secrets org.freedesktop.Secret.Service.";
    const auto alias = testsupport::run(service + "ReadAlias string:default");
    const auto start = alias.output.find("/org/freedesktop/secrets/collection/");
    ASSERT_NE(start, std::string::npos) << alias.output;
    const std::string collection = alias.output.substr(start, alias.output.find('"', start) - start);
    const auto locked = testsupport::run(service + "Lock array:objpath:" + collection);
    ASSERT_EQ(locked.status, 0) << locked.output;
    ASSERT_NE(locked.output.find(collection), std::string::npos) << locked.output;
    savingWithoutTheKeyringSaysSo();
}

TEST(KeychainUnavailable, SavingAPasswordWithoutAKeyringSavesTheConnectionAndSaysSo) {
    savingWithoutTheKeyringSaysSo();
}

}  // namespace
