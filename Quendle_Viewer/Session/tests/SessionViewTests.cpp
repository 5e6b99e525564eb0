// The session window on Qt's offscreen platform over real servers (Xvnc, sshd, a scripted
// MS-Logon II peer): the content of every phase, the failure view, the toolbar's rules, scaling and
// scrolling, and the prompts' rules and single answers.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include "CredentialPromptView.h"
#include "Credentials/InMemoryCredentialStore.h"
#include "FramebufferHostView.h"
#include "FramebufferView.h"
#include "HostKeyPromptView.h"
#include "ProtectionButton.h"
#include "ProtectionDetailView.h"
#include "SessionActions.h"
#include "SessionPrompts.h"
#include "SessionStatusView.h"
#include "SessionTestSupport.h"
#include "SessionToolBar.h"
#include "SessionView.h"
#include "VNCCAFramebufferView.h"
#include "VNCScrollView.h"
#include "support/Loopback.h"
#include "support/XvncServer.h"

using namespace sessiontest;
using Kind = SessionPhase::Kind;

namespace {

const char* const vncPassword = "Sesame-1";

struct Window {
    World world{std::make_shared<InMemoryCredentialStore>()};
    std::unique_ptr<SessionView> view;

    void open(const StoredConnection& connection, QSize size = {800, 600}) {
        view = std::make_unique<SessionView>(connection, world.store.get());
        view->resize(size);
        view->show();
    }
    SessionModel& session() { return *view->session(); }
    SessionStatusView& status() { return *view->statusView(); }
    QString title() { return status().title()->text(); }
    QAbstractButton* disconnectButton() {
        return qobject_cast<QAbstractButton*>(view->toolBar()->widgetForAction(view->actions()->disconnect()));
    }
    bool showsScreen() { return view->currentContent() == view->framebufferView() && view->framebufferView()->host(); }
    // The remote screen shown with the server's first picture in it: a server that sends its screen
    // layout with that picture replaces the first framebuffer, and with it the view, before then.
    bool waitForScreen() {
        const auto pictured = [&] {
            const auto& framebuffer = session().framebuffer();
            return showsScreen() && framebuffer && framebuffer->hasBeenUpdatedAtLeastOnce();
        };
        return QTest::qWaitFor([&] { return pictured() || session().phase().is(Kind::failed); }, serverWait) &&
               pictured();
    }
};

}  // namespace

TEST(SessionWindow, ShowsEachPhaseFromConnectingToTheRemoteScreenAndDisconnected) {
    testsupport::XvncServer server({});
    ASSERT_TRUE(server.isReady());
    ASSERT_TRUE(server.paintTestPattern());
    Window w;
    w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", server.port())));
    EXPECT_EQ(w.view->title(), "Studio Mac");
    EXPECT_EQ(w.view->windowTitle(), "Studio Mac");
    EXPECT_EQ(w.session().attemptNumber(), 1);  // shown in idle: the run starts
    EXPECT_EQ(w.title(), "Connecting…");
    EXPECT_TRUE(w.disconnectButton()->isEnabled());
    EXPECT_FALSE(w.view->sessionToolBar()->protectionAction()->isVisible());
    screenshot(w.view.get(), "session-connecting");

    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;
    auto* host = w.view->framebufferView()->host();
    EXPECT_EQ(w.view->framebufferView()->identity(),
              FramebufferView::identity(w.session().framebufferGeneration(), 1));
    EXPECT_EQ(host->accessibleName(), "Remote screen");
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->framebufferView()->hasFocus(); }, 5000));
    auto* protection = w.view->sessionToolBar()->protectionButton();
    EXPECT_TRUE(w.view->sessionToolBar()->protectionAction()->isVisible());
    EXPECT_EQ(protection->headline()->text(), "Not encrypted — no password was required");
    EXPECT_TRUE(protection->showsWarning());
    EXPECT_EQ(protection->toolTip(), "Explains what protects this session");
    // The host shows the model's current framebuffer, not one the engine replaced: the pattern's
    // yellow circle fills the middle of the picture (probed a little below the centre, off the
    // diagonal line through it).
    auto* engine = host->framebufferView();
    EXPECT_EQ(engine->framebuffer(), w.session().framebuffer());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QImage picture = engine->grab().toImage();  // device pixels: twice as many at 200 %
        const QRectF shown = engine->contentRect();
        const QPointF probe = shown.center() + QPointF(0, shown.height() / 8);
        const QColor middle = picture.pixelColor((probe * picture.devicePixelRatio()).toPoint());
        return middle.red() > 200 && middle.green() > 200 && middle.blue() < 60;
    }, 5000));
    screenshot(w.view.get(), "session-connected-scaled");

    // The protection explanation opens over the window and "Done" closes it.
    protection->click();
    auto* detail = w.view->prompts()->protectionDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->headline()->text(), "Not encrypted — no password was required");
    EXPECT_TRUE(detail->detail()->text().endsWith("Edit the connection and choose “SSH tunnel”."));
    screenshot(detail, "protection-detail");
    detail->doneButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.session().isShowingProtectionDetail(); }, 2000));

    w.disconnectButton()->click();
    EXPECT_TRUE(w.session().phase().is(Kind::ended));
    EXPECT_EQ(w.title(), "Disconnected");
    EXPECT_EQ(w.status().secondLine()->text(), "This session has ended.");
    EXPECT_EQ(w.status().button()->text(), "Connect Again");
    EXPECT_FALSE(w.disconnectButton()->isEnabled());
    EXPECT_FALSE(w.view->sessionToolBar()->protectionAction()->isVisible());
    screenshot(w.view.get(), "session-disconnected");

    // Shown again past idle: no second run. "Connect Again" starts a new attempt and a new view.
    w.view->hide();
    w.view->show();
    EXPECT_EQ(w.session().attemptNumber(), 1);
    w.status().button()->click();
    EXPECT_EQ(w.session().attemptNumber(), 2);
    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;
    EXPECT_EQ(w.view->framebufferView()->identity(),
              FramebufferView::identity(w.session().framebufferGeneration(), 2));

    // Hidden by the program, the window ends the session.
    w.view->hide();
    EXPECT_TRUE(w.session().phase().is(Kind::ended));
}

// Each row of the failure table, reached the way users reach it: a wrong saved password, a port
// where nothing listens, a server that goes away.
TEST(SessionWindow, FailureViewFollowsTheFirstMatchingRow) {
    {
        testsupport::XvncServer server({.securityTypes = "VncAuth", .password = vncPassword});
        ASSERT_TRUE(server.isReady());
        Window w;
        w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), std::string("wrong")));
        ASSERT_TRUE(waitForPhase(w.session(), Kind::failed));
        EXPECT_EQ(w.title(), "Could not sign in");
        EXPECT_EQ(w.status().secondLine()->text().toStdString(), w.session().phase().message);
        EXPECT_EQ(w.status().button()->text(), "Try a Different Password");
        EXPECT_TRUE(w.status().button()->isDefault());
        EXPECT_FALSE(w.disconnectButton()->isEnabled());
        screenshot(w.view.get(), "failure-could-not-sign-in");
        // The default action retries asking for a password, although one is saved.
        QTest::keyClick(w.status().button(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->prompts()->credentialPrompt() != nullptr; }, serverWait));
        EXPECT_EQ(w.session().attemptNumber(), 2);
        w.view->prompts()->credentialPrompt()->reject();
        ASSERT_TRUE(waitForPhase(w.session(), Kind::ended));
    }
    {
        Window w;
        w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", testsupport::freeTCPPort())));
        ASSERT_TRUE(waitForPhase(w.session(), Kind::failed));
        EXPECT_EQ(w.title(), "Could not connect");
        EXPECT_EQ(w.status().button()->text(), "Try Again");
        EXPECT_FALSE(w.status().button()->isDefault());
        EXPECT_FALSE(w.status().secondLine()->text().isEmpty());
        screenshot(w.view.get(), "failure-could-not-connect");
        w.status().button()->click();
        EXPECT_EQ(w.session().attemptNumber(), 2);
    }
    {
        auto server = std::make_unique<testsupport::XvncServer>(testsupport::XvncServer::Options{});
        ASSERT_TRUE(server->isReady());
        Window w;
        w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", server->port())));
        ASSERT_TRUE(w.waitForScreen());
        server.reset();
        ASSERT_TRUE(waitForPhase(w.session(), Kind::failed));
        EXPECT_EQ(w.title(), "The connection was lost");
        EXPECT_EQ(w.status().button()->text(), "Reconnect");
        EXPECT_EQ(w.view->currentContent(), w.view->statusView());
        screenshot(w.view.get(), "failure-connection-lost");
    }
}

TEST(SessionWindow, ListeningShowsThePortAndDisconnectStaysEnabled) {
    Window w;
    const uint16_t port = testsupport::freeTCPPort();
    w.open(w.world.saved(ConnectionRoute::listen(port)));
    ASSERT_TRUE(waitForPhase(w.session(), Kind::listening, 10000));
    EXPECT_EQ(w.title(), QString("Waiting on port %1").arg(port));
    EXPECT_EQ(w.status().secondLine()->text(), QString("Point the server at this computer on port %1.").arg(port));
    EXPECT_TRUE(w.disconnectButton()->isEnabled());
    screenshot(w.view.get(), "session-listening");
    w.disconnectButton()->click();
    EXPECT_TRUE(waitForPhase(w.session(), Kind::ended, 10000));
}

// Scaled fills the area without scroll bars; actual size has them and starts at the top, also after
// switching back and forth; a screen smaller than the area stays in its middle. The choice is saved.
TEST(SessionWindow, ScalingSwitchSavesTheChoiceAndActualSizeShowsTheTop) {
    testsupport::XvncServer server({.geometry = "640x900"});
    ASSERT_TRUE(server.isReady());
    server.paintTestPattern();
    Window w;
    const auto connection = w.world.saved(ConnectionRoute::direct("127.0.0.1", server.port()));
    w.open(connection, {700, 500});
    ASSERT_TRUE(w.waitForScreen()) << w.session().phase().message;
    auto* host = w.view->framebufferView()->host();
    auto* scroll = host->scrollView();
    auto* scaling = qobject_cast<QAbstractButton*>(w.view->toolBar()->widgetForAction(w.view->actions()->scaling()));
    EXPECT_EQ(scaling->text(), "Actual Size");
    EXPECT_EQ(scaling->toolTip(), "Show the remote screen at its own size");
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->framebufferView()->size() == scroll->viewport()->size(); }, 2000))
        << host->framebufferView()->width() << "x" << host->framebufferView()->height() << " in "
        << scroll->viewport()->width() << "x" << scroll->viewport()->height() << " window " << w.view->width() << "x"
        << w.view->height() << " screen " << w.session().framebuffer()->size().width << "x"
        << w.session().framebuffer()->size().height;

    scaling->click();
    EXPECT_FALSE(w.session().scalesToFit());
    EXPECT_EQ(scaling->text(), "Scale to Fit");
    EXPECT_EQ(scaling->toolTip(), "Scale the remote screen to fit the window");
    EXPECT_EQ(w.view->framebufferView()->host(), host);  // the same engine view, laid out again
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(host->framebufferView()->size(), QSize(640, 900));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QTest::qWait(300);
    screenshot(w.view.get(), "session-connected-actual-size");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());

    scaling->click();
    scaling->click();  // scaled and back: the top again
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    storetest::waitUntilIdle(*w.world.store);
    EXPECT_FALSE(w.world.folder.read().front().scalesToFit);

    // Larger than the screen: the picture stays centred.
    w.view->resize(1000, 1200);
    QTest::qWait(100);
    const QPoint origin = host->framebufferView()->mapTo(scroll->viewport(), QPoint(0, 0));
    EXPECT_NEAR(origin.x(), (scroll->viewport()->width() - 640) / 2, 1);
    EXPECT_NEAR(origin.y(), (scroll->viewport()->height() - 900) / 2, 1);
}

TEST(SessionPrompt, SignInIsRefusedWhileARequiredPasswordIsEmpty) {
    struct Case {
        bool needsUsername, needsPassword;
        bool emptyCanBeSubmitted;
    };
    for (const Case c : {Case{false, true, false}, Case{true, true, false}, Case{true, false, true}}) {
        CredentialRequest request{UUID::make(), c.needsUsername, c.needsPassword, !c.needsUsername, "VNC"};
        CredentialPromptView prompt(request, "Studio Mac");
        QSignalSpy submitted(&prompt, &CredentialPromptView::submitted);
        prompt.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        QLineEdit* first = c.needsUsername ? prompt.usernameField() : prompt.passwordField();
        EXPECT_TRUE(first->hasFocus());
        EXPECT_EQ(prompt.signInButton()->isEnabled(), c.emptyCanBeSubmitted);
        QTest::keyClick(first, Qt::Key_Return);
        EXPECT_EQ(submitted.count(), c.emptyCanBeSubmitted ? 1 : 0);
        if (c.emptyCanBeSubmitted) continue;
        QTest::keyClicks(prompt.passwordField(), "pw");
        EXPECT_TRUE(prompt.signInButton()->isEnabled());
        QTest::keyClick(prompt.passwordField(), Qt::Key_Return);
        ASSERT_EQ(submitted.count(), 1);
        EXPECT_EQ(submitted.front().front().toString(), "pw");
        EXPECT_FALSE(prompt.isVisible());
    }
}

TEST(SessionPrompt, SignInShowsItsTextsAndWarnsOfALongVNCPassword) {
    CredentialPromptView prompt({UUID::make(), false, true, true, "VNC"}, "Studio Mac");
    prompt.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    const auto texts = [&] {
        QStringList all;
        for (auto* label : prompt.findChildren<QLabel*>()) all << label->text();
        return all;
    }();
    EXPECT_TRUE(texts.contains("Sign in to Studio Mac"));
    EXPECT_TRUE(texts.contains("The server asked for VNC authentication."));
    EXPECT_FALSE(prompt.truncationWarning()->isVisible());
    QTest::keyClicks(prompt.passwordField(), "much-too-long");
    EXPECT_TRUE(prompt.truncationWarning()->isVisible());
    EXPECT_FALSE(prompt.truncationWarning()->text().isEmpty());
    screenshot(&prompt, "prompt-sign-in-truncation");
    // Escape closes it without an answer: the owner takes the cancel path.
    QTest::keyClick(prompt.passwordField(), Qt::Key_Escape);
    EXPECT_FALSE(prompt.isVisible());
    EXPECT_FALSE(prompt.wasSubmitted());
}

// Through the window: the saved user name is already there and the focus waits in the password
// field; a user name that cannot be read leaves the field empty.
TEST(SessionPrompt, SavedUserNameIsFilledInAndAnUnreadableOneLeavesTheFieldEmpty) {
    class UnreadableUsernames final : public CredentialStore {
    public:
        std::optional<std::string> password(const UUID&) const override { return std::nullopt; }
        void setPassword(const std::optional<std::string>&, const UUID&) override {}
        std::optional<std::string> username(const UUID&) const override { throw std::runtime_error("locked"); }
        void setUsername(const std::optional<std::string>&, const UUID&) override {}
        std::optional<std::string> sshPassword(const UUID&) const override { return std::nullopt; }
        void setSSHPassword(const std::optional<std::string>&, const UUID&) override {}
    };
    for (const bool readable : {true, false}) {
        auto server = msLogonServer();
        Window w;
        if (!readable) {
            w.world.credentials = std::make_shared<UnreadableUsernames>();
            w.world.store = w.world.folder.loadedStore(w.world.credentials);
        }
        w.open(w.world.saved(ConnectionRoute::direct("127.0.0.1", server->port()), std::nullopt,
                             readable ? std::optional<std::string>("ada") : std::nullopt, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->prompts()->credentialPrompt() != nullptr; }, serverWait))
            << w.session().phase().message;
        auto* prompt = w.view->prompts()->credentialPrompt();
        ASSERT_NE(prompt->usernameField(), nullptr);
        if (readable) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->usernameField()->text() == "ada"; }, 5000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->passwordField()->hasFocus(); }, 2000));
            screenshot(w.view.get(), "prompt-sign-in-over-window");
            screenshot(prompt, "prompt-sign-in-username");
        } else {
            storetest::waitUntilIdle(*w.world.store);
            EXPECT_EQ(prompt->usernameField()->text(), "");
            EXPECT_TRUE(prompt->usernameField()->hasFocus());
        }
        // The window's close button: the cancel path, once, and the session ends.
        QSignalSpy requests(&w.session(), &SessionModel::credentialRequestChanged);
        prompt->close();
        ASSERT_TRUE(waitForPhase(w.session(), Kind::ended));
        EXPECT_EQ(requests.count(), 1);
        EXPECT_EQ(w.view->prompts()->credentialPrompt(), nullptr);
    }
}

TEST(SessionPrompt, HostKeyQuestionHasANewAndAChangedForm) {
    struct Case {
        std::optional<std::string> pinned;
        QString headline, remember;
        const char* shot;
    };
    const Case cases[] = {
        {std::nullopt, "This server has not been seen before", "Always Trust", "prompt-host-key-new"},
        {std::string("SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo"), "This server’s identity has changed",
         "Accept the New Key", "prompt-host-key-changed"},
    };
    for (const auto& c : cases) {
        HostKeyRequest request{UUID::make(), "build.example.org", 2222, "ssh-ed25519",
                               "SHA256:n3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn", c.pinned};
        HostKeyPromptView prompt(request);
        QSignalSpy answers(&prompt, &HostKeyPromptView::answered);
        prompt.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        EXPECT_EQ(prompt.headline()->text(), c.headline);
        EXPECT_TRUE(prompt.explanation()->text().startsWith("build.example.org "));
        EXPECT_EQ(prompt.presentedKey()->text(), "ssh-ed25519  SHA256:n3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn3wn");
        EXPECT_EQ(prompt.presentedKey()->font().weight() > QFont::Normal, c.pinned.has_value());
        EXPECT_EQ(prompt.previousKey() != nullptr, c.pinned.has_value());
        if (c.pinned) {
            EXPECT_EQ(prompt.previousKey()->text().toStdString(), *c.pinned);
        }
        EXPECT_EQ(prompt.hint()->text(),
                  "Compare it with the server: ssh-keyscan -p 2222 build.example.org | ssh-keygen -lf -");
        EXPECT_EQ(prompt.refuseButton()->text(), "Don’t Connect");
        EXPECT_EQ(prompt.onceButton()->text(), "Just Once");
        EXPECT_EQ(prompt.rememberButton()->text(), c.remember);
        EXPECT_TRUE(prompt.rememberButton()->isDefault());
        screenshot(&prompt, c.shot);
        // A button answers once; the closing that follows adds nothing.
        prompt.onceButton()->click();
        prompt.close();
        ASSERT_EQ(answers.count(), 1);
        EXPECT_EQ(answers.front().front().value<SSHTrustDecision>(), SSHTrustDecision::trustOnce);
    }
}
