// The application run as a user runs it: a real window on its own X display, typed at with
// xdotool, reaching real Xvnc servers on loopback, with passwords in the real keyring (the suites
// are named for run-with-keyring.sh's phases).

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include "AppUnderTest.h"
#include "Connections/ConnectionInventoryFile.h"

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
    for (int i = 0; i < 100; ++i) {
        if (app.shareOfColour(app.screenshot(name), remoteColour) > 0.05) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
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
    EXPECT_TRUE(showsRemoteScreen(app, "session-connected")) << "the remote screen did not appear";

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
    std::this_thread::sleep_for(500ms);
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
    std::this_thread::sleep_for(3s);
    app.screenshot("session-failed");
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
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(app.hasWindow("Something went wrong"));
}

TEST(KeychainLocked, SavingAPasswordIntoALockedKeyringSavesTheConnectionAndSaysSo) {
    ASSERT_EQ(testsupport::run("secret-tool lock --collection=/org/freedesktop/secrets/collection/login").status, 0);
    savingWithoutTheKeyringSaysSo();
}

TEST(KeychainUnavailable, SavingAPasswordWithoutAKeyringSavesTheConnectionAndSaysSo) {
    savingWithoutTheKeyringSaysSo();
}

}  // namespace
