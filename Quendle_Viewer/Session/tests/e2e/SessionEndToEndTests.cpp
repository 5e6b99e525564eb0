// The session window as a user meets it: a real window on an X display of its own, driven with
// xdotool, against Xvnc servers started here, its passwords in the real keyring (the test runs under
// run-with-keyring.sh --unlocked). Screenshots of what it shows go to $QUENDLE_SCREENSHOTS.

#include <QPushButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

#include <filesystem>

#include "Clipboard/VNCClipboard.h"
#include "Credentials/KeychainCredentialStore.h"
#include "CredentialPromptView.h"
#include "FramebufferHostView.h"
#include "FramebufferView.h"
#include "HostKeyPromptView.h"
#include "SessionActions.h"
#include "SessionPrompts.h"
#include "SessionStatusView.h"
#include "SessionTestSupport.h"
#include "SessionView.h"
#include "Support/VNCMainQueue.h"
#include "VNCCAFramebufferView.h"
#include "VNCQtClipboard.h"
#include "VNCQtMainQueue.h"
#include "support/SSHServer.h"
#include "support/TestFiles.h"
#include "support/XvncServer.h"

using namespace sessiontest;
using testsupport::readText;
using testsupport::XvncServer;
using Kind = SessionPhase::Kind;

namespace {

const XvncServer* clientDisplay = nullptr;
const char* const vncPassword = "Sesame-1";

testsupport::CommandResult onClient(const std::string& commandLine) { return clientDisplay->runOnDisplay(commandLine); }

// Mean difference per channel, 0 to 255, of two pictures of the same size.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 255;
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * a.width() * a.height());
}

// One session window on the client display, its connections in a private folder and the keyring.
// Counts the key presses that reach a widget: xdotool returns once X has the keys, and the test's
// blocking calls keep Qt from reading them until its event loop runs again.
struct KeyPressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
};

struct SessionWindow {
    World world{std::make_shared<KeychainCredentialStore>(ConnectionStore::keychainService)};
    std::unique_ptr<SessionView> view;
    StoredConnection connection = StoredConnection(UUID::make(), "", ConnectionRoute::direct("127.0.0.1", 1), false,
                                                   true, false);

    void open(StoredConnection saved) {
        connection = std::move(saved);
        view = std::make_unique<SessionView>(connection, world.store.get());
        view->resize(800, 600);
        view->show();
        view->activateWindow();
    }
    // A saved direct connection to `server` without a password, opened; true once its screen shows.
    bool openWithoutPassword(const XvncServer& server) {
        open(world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), {}, {}, false, false));
        return waitForScreen();
    }
    SessionModel& session() { return *view->session(); }
    QString title() { return view->statusView()->title()->text(); }
    bool waitForTitle(const QString& text) { return QTest::qWaitFor([&] { return title() == text; }, serverWait); }
    bool waitForScreen() {
        return QTest::qWaitFor([&] {
            return view->currentContent() == view->framebufferView() && view->framebufferView()->host();
        }, serverWait);
    }
    VNCCAFramebufferView* engine() { return view->framebufferView()->host()->framebufferView(); }

    // The X input focus on the window, as a click on it would give.
    bool focus() {
        onClient("xdotool search --name '^Studio Mac$' windowactivate --sync windowfocus --sync");
        return QTest::qWaitFor([&] { return view->isActiveWindow(); }, 5000);
    }
    void keys(const std::string& keys) { onClient("xdotool key --delay 20 " + keys); }
    void type(const std::string& text) { onClient("xdotool type --delay 20 " + testsupport::shellQuote(text)); }
    void click(QWidget* widget) { click(widget, widget->rect().center()); }
    // A click at `point` of `widget`; X counts in device pixels.
    void click(QWidget* widget, QPoint point) {
        const QPoint at = widget->mapToGlobal(point) * widget->devicePixelRatioF();
        onClient("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
    }

    // The whole client display, as X holds it, at the window's state; saved under `name`.
    QImage capture(const std::string& name) {
        QTest::qWait(50);  // let the last repaint reach the X server
        const std::string path = screenshotPath(QString::fromStdString(name)).toStdString();
        EXPECT_EQ(onClient("import -window root " + testsupport::shellQuote(path)).status, 0);
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }
    // Whether the remote screen on the display shows what the server itself holds.
    bool showsServerScreen(const XvncServer& server, const std::string& name) {
        const std::string serverPath = server.directory() + "/server.png";
        if (!server.capture(serverPath)) return false;
        const QImage expected = QImage(QString::fromStdString(serverPath)).convertToFormat(QImage::Format_RGB32);
        double mean = 255;
        const bool same = QTest::qWaitFor([&] {
            const QRect content = engine()->contentRect().toAlignedRect();
            const QPoint origin = engine()->mapToGlobal(content.topLeft());
            const qreal ratio = view->devicePixelRatioF();
            const QImage shown = capture(name).copy(QRect(origin * ratio, expected.size()));
            mean = difference(shown, expected);
            return mean < 4;
        }, 10000);
        EXPECT_TRUE(same) << "mean difference " << mean;
        return same;
    }
};

XvncServer::Options vncAuth() { return {"VncAuth", vncPassword, "640x480", {}}; }

}  // namespace

TEST(SessionEndToEnd, ShowsTheServersScreenAndF11TogglesFullScreen) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ASSERT_TRUE(server.paintTestPattern());
    SessionWindow w;
    ASSERT_TRUE(w.openWithoutPassword(server)) << w.session().phase().message;
    EXPECT_TRUE(w.showsServerScreen(server, "e2e-connected"));

    ASSERT_TRUE(w.focus());
    w.keys("F11");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->isFullScreen(); }, 5000));
    // Without a window manager X does not resize the window; what it asked for is the screen.
    EXPECT_FALSE(w.view->toolBar()->isVisible());
    w.capture("e2e-full-screen");
    w.keys("F11");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.view->isFullScreen() && w.view->toolBar()->isVisible(); }, 5000));
}

TEST(SessionEndToEnd, AWrongSavedPasswordIsReplacedByTheOneTypedAndKeptInTheKeyring) {
    XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady()) << server.logText();
    SessionWindow w;
    w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), std::string("wrong-one")));
    ASSERT_TRUE(w.waitForTitle("Could not sign in")) << w.title().toStdString();
    w.capture("e2e-could-not-sign-in");

    // "Try a Different Password" is the default button: Return presses it.
    ASSERT_TRUE(w.focus());
    w.keys("Return");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return w.view->prompts()->credentialPrompt() && w.view->prompts()->credentialPrompt()->isVisible();
    }, serverWait));
    w.capture("e2e-sign-in-prompt");
    onClient("xdotool search --name 'Sign in' windowactivate --sync");
    w.type(vncPassword);
    w.keys("Return");
    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.world.credentials->password(w.connection.id()) == vncPassword; },
                                serverWait));
}

TEST(SessionEndToEnd, ALostConnectionReconnectsToTheServerRestartedOnItsPort) {
    auto server = std::make_unique<XvncServer>(XvncServer::Options{});
    ASSERT_TRUE(server->isReady()) << server->logText();
    const uint16_t port = server->port();
    const int display = server->display();
    SessionWindow w;
    w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", port)));
    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;

    server.reset();
    ASSERT_TRUE(w.waitForTitle("The connection was lost")) << w.title().toStdString();
    EXPECT_EQ(w.view->statusView()->button()->text(), "Reconnect");
    w.capture("e2e-connection-lost");

    XvncServer again({.display = display, .port = port});
    ASSERT_TRUE(again.isReady()) << again.logText();
    w.click(w.view->statusView()->button());
    EXPECT_TRUE(w.waitForScreen()) << w.title().toStdString();
    EXPECT_EQ(w.session().attemptNumber(), 2);
}

TEST(SessionEndToEnd, ViewOnlyKeepsTypedKeysFromTheServer) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    // An xterm over the server's whole screen writes what reaches it into a file.
    const std::string typed = server.directory() + "/typed.txt";
    testsupport::BackgroundProcess xterm(
        {"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", "stty -echo; cat > " + testsupport::shellQuote(typed)},
        "/dev/null", {"DISPLAY=" + server.displayName()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.runOnDisplay("xdotool search --onlyvisible --class xterm").status == 0; },
                                serverWait));
    server.runOnDisplay("xdotool mousemove 100 100");
    SessionWindow w;
    ASSERT_TRUE(w.openWithoutPassword(server)) << w.session().phase().message;
    ASSERT_TRUE(w.focus());

    w.view->actions()->viewOnly()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.engine()->inputMode() == VNCInputMode::none; }, 5000));
    w.capture("e2e-view-only");
    w.engine()->setFocus();
    KeyPressCounter counter;
    w.engine()->installEventFilter(&counter);
    w.type("hidden\n");
    // Every key of it must have reached the view while view only was still on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.presses >= 7; }, 5000)) << counter.presses;
    w.engine()->removeEventFilter(&counter);
    w.view->actions()->viewOnly()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.engine()->inputMode() != VNCInputMode::none; }, 5000));
    w.engine()->setFocus();
    w.type("shown\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return readText(typed).find("shown") != std::string::npos; }, serverWait))
        << readText(typed);
    EXPECT_EQ(readText(typed).find("hidden"), std::string::npos) << readText(typed);
}

// The session menu's "Resize the remote screen to the window": the server's screen takes the size
// of the window's remote-screen area, in device pixels, after a resize; a server that refuses says so.
TEST(SessionEndToEnd, TheRemoteScreenFollowsTheWindowAndARefusalIsShownAsANote) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ASSERT_TRUE(server.paintTestPattern());
    SessionWindow w;
    ASSERT_TRUE(w.openWithoutPassword(server)) << w.session().phase().message;
    ASSERT_TRUE(w.focus());

    w.keys("F8");
    QMenu* menu = w.view->actions()->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    w.capture("e2e-session-menu");
    w.click(menu, menu->actionGeometry(w.view->actions()->resizeRemote()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().resizesRemoteScreen(); }, 5000));

    const std::string id = std::to_string(w.view->winId());
    const qreal ratio = w.view->devicePixelRatioF();
    onClient("xdotool windowsize --sync " + id + " " + std::to_string(qRound(900 * ratio)) + " " +
             std::to_string(qRound(700 * ratio)));
    const auto wanted = [&] {
        const QSize area = w.view->framebufferView()->size();
        return QSize(qRound(area.width() * ratio), qRound(area.height() * ratio));
    };
    const auto serverSize = [&] {
        const auto framebuffer = w.session().framebuffer();
        return framebuffer ? QSize(framebuffer->size().width, framebuffer->size().height) : QSize();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->width() == 900 && serverSize() == wanted(); }, serverWait))
        << serverSize().width() << "x" << serverSize().height();
    const std::string current = "current " + std::to_string(wanted().width()) + " x " + std::to_string(wanted().height());
    EXPECT_NE(server.runOnDisplay("xrandr").output.find(current), std::string::npos);
    // The view built for the new framebuffer shows it pixel for pixel.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return w.waitForScreen() && std::abs(w.engine()->scaleRatio() - 1.0 / w.view->devicePixelRatioF()) < 1e-9;
    }, 5000)) << w.engine()->scaleRatio();
    w.capture("e2e-remote-resized");
    EXPECT_TRUE(w.view->remoteSizeBanner()->isHidden());

    // Saved with the connection: the next window of this connection starts with it on.
    EXPECT_TRUE(w.world.store->connections().front().resizesRemoteScreen);
    w.view.reset();

    XvncServer fixed({.extraArguments = {"-AcceptSetDesktopSize=0"}});
    ASSERT_TRUE(fixed.isReady()) << fixed.logText();
    ASSERT_TRUE(fixed.paintTestPattern());
    SessionWindow refused;
    auto connection = refused.world.saved(ConnectionRoute::direct("127.0.0.1", fixed.port()), {}, {}, false, false);
    connection.resizesRemoteScreen = true;
    refused.open(connection);
    ASSERT_TRUE(refused.waitForScreen()) << refused.session().phase().message;
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused.view->remoteSizeBanner()->isVisible(); }, serverWait));
    EXPECT_EQ(refused.view->remoteSizeBanner()->text(),
              QStringLiteral("The server does not allow its screen size to be changed."));
    QTest::qWait(500);  // the first picture of the remote screen
    refused.capture("e2e-remote-resize-refused");
}

// An SSH server never seen before is put to the user; "Always Trust" pins its key and the session
// goes on through the tunnel.
TEST(SessionEndToEnd, AnUnknownSSHHostKeyTrustedAlwaysIsPinnedAndTheTunnelCarriesTheSession) {
    if (!testsupport::hasProgram("/usr/sbin/sshd")) GTEST_SKIP() << "OpenSSH server not installed";
    ASSERT_TRUE(testsupport::ensureSSHTestUser());
    testsupport::SSHServer sshd({});
    XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady()) << server.logText();
    SessionWindow w;
    StoredConnection connection(UUID::make(), "Studio Mac",
                                ConnectionRoute::sshTunnel("127.0.0.1", sshd.port(), testsupport::sshTestUser,
                                                           "127.0.0.1", server.port()),
                                false, true, false);
    ConnectionStore::Secrets secrets;
    secrets.password = ConnectionStore::Secrets::Change::replace(std::string(vncPassword));
    secrets.sshPassword = ConnectionStore::Secrets::Change::replace(std::string(testsupport::sshTestPassword));
    w.world.store->save(connection, secrets);
    storetest::waitUntilIdle(*w.world.store);
    w.open(connection);

    ASSERT_TRUE(QTest::qWaitFor([&] {
        return w.view->prompts()->hostKeyPrompt() && w.view->prompts()->hostKeyPrompt()->isVisible();
    }, serverWait)) << w.session().phase().message;
    HostKeyPromptView* prompt = w.view->prompts()->hostKeyPrompt();
    EXPECT_EQ(prompt->rememberButton()->text(), "Always Trust");
    EXPECT_EQ(prompt->previousKey(), nullptr);
    w.capture("e2e-host-key");
    w.click(prompt->rememberButton());
    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;
    ASSERT_TRUE(w.session().protection().has_value());
    EXPECT_TRUE(w.session().protection()->isTunnelled());

    const std::string knownHosts = readText(qEnvironmentVariable("XDG_DATA_HOME").toStdString() +
                                            "/RemoteFramebufferClient/known_hosts.json");
    EXPECT_NE(knownHosts.find("127.0.0.1"), std::string::npos) << knownHosts;
    EXPECT_NE(knownHosts.find("ssh-ed25519"), std::string::npos) << knownHosts;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display

    XvncServer display({"None", "", "1280x1024", {}});
    if (!display.isReady()) {
        std::fprintf(stderr, "could not start the window's X display\n%s", display.logText().c_str());
        return 1;
    }
    clientDisplay = &display;
    setenv("DISPLAY", display.displayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    VNCClipboard::setGeneral(std::make_shared<VNCQtClipboard>());
    VNCMainQueue::setMain(std::make_shared<VNCQtMainQueue>());
    const int result = RUN_ALL_TESTS();
    VNCClipboard::setGeneral(nullptr);
    VNCMainQueue::setMain(nullptr);
    return result;
}
