// The session model against real servers started here (Xvnc with VncAuth, sshd, x11vnc calling in)
// and the real Secret Service. The keyring suites run under run-with-keyring.sh, which gives each
// phase a private home, so known_hosts.json starts empty there too.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "Connection/VNCError.h"
#include "Credentials/KeychainCredentialStore.h"
#include "Routes/ConnectionAttempt.h"
#include "Routes/ReverseConnectionListener.h"
#include "SSH/SSHTunnel.h"
#include "SessionFailure.h"
#include "SessionModel.h"
#include "StoreTestSupport.h"
#include "support/Loopback.h"
#include "support/SSHServer.h"
#include "support/XvncServer.h"

namespace {

using Kind = SessionPhase::Kind;
constexpr int serverWait = 30000;
const char* const vncPassword = "Sesame-1";

// A store over a temporary folder and the real keyring, with the waits the session tests need.
struct SessionWorld {
    storetest::StoreFolder folder;
    std::shared_ptr<KeychainCredentialStore> keyring =
        std::make_shared<KeychainCredentialStore>(ConnectionStore::keychainService);
    std::unique_ptr<ConnectionStore> store = folder.loadedStore(keyring);

    StoredConnection saved(ConnectionRoute route, ConnectionStore::Secrets secrets = {}) {
        StoredConnection connection(UUID::make(), "Test", std::move(route), false, true, false);
        store->save(connection, secrets);
        storetest::waitUntilIdle(*store);
        return connection;
    }
    std::unique_ptr<SessionModel> session(const StoredConnection& connection) {
        return std::make_unique<SessionModel>(connection, store.get());
    }
};

testsupport::XvncServer::Options vncAuth() { return {.securityTypes = "VncAuth", .password = vncPassword}; }

ConnectionStore::Secrets secrets(std::optional<std::string> password, std::optional<std::string> username = {},
                                 std::optional<std::string> sshPassword = {}) {
    ConnectionStore::Secrets result;
    if (password) result.password = ConnectionStore::Secrets::Change::replace(password);
    if (username) result.username = ConnectionStore::Secrets::Change::replace(username);
    if (sshPassword) result.sshPassword = ConnectionStore::Secrets::Change::replace(sshPassword);
    return result;
}

bool waitForPhase(const SessionModel& session, Kind kind, int limit = serverWait) {
    return QTest::qWaitFor([&] { return session.phase().is(kind); }, limit);
}

bool waitForCredentialRequest(const SessionModel& session) {
    return QTest::qWaitFor([&] { return session.credentialRequest().has_value() || session.phase().is(Kind::failed); },
                           serverWait) &&
           session.credentialRequest().has_value();
}

}  // namespace

TEST(Keychain, SessionWithASavedPasswordConnectsWithoutAPromptAndShowsTheScreen) {
    testsupport::XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady());
    SessionWorld world;
    const auto connection = world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), secrets(vncPassword));
    auto session = world.session(connection);
    QSignalSpy prompts(session.get(), &SessionModel::credentialRequestChanged);

    session->start();
    EXPECT_EQ(session->attemptNumber(), 1);
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->framebuffer() != nullptr; }, serverWait));
    EXPECT_EQ(session->framebuffer()->size().width, 640);
    EXPECT_EQ(prompts.count(), 0);
    ASSERT_TRUE(session->protection().has_value());
    EXPECT_FALSE(session->protection()->isTunnelled());
    EXPECT_NE(session->live().current(), nullptr);

    session->disconnect();
    EXPECT_TRUE(session->phase().is(Kind::ended));
    EXPECT_EQ(session->live().current(), nullptr);
}

TEST(Keychain, SessionWithAWrongSavedPasswordFailsAndTryingADifferentOnePromptsAnyway) {
    testsupport::XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady());
    SessionWorld world;
    const auto connection = world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), secrets("wrong"));
    auto session = world.session(connection);

    session->start();
    ASSERT_TRUE(waitForPhase(*session, Kind::failed));
    EXPECT_TRUE(session->phase().isAuthentication);
    EXPECT_FALSE(session->phase().wasConnected);
    EXPECT_FALSE(session->credentialRequest().has_value());

    session->retry(true);
    EXPECT_EQ(session->attemptNumber(), 2);
    ASSERT_TRUE(waitForCredentialRequest(*session)) << session->phase().message;
    EXPECT_TRUE(session->credentialRequest()->isVNCAuthentication);
    EXPECT_EQ(session->credentialRequest()->serverAsksFor, "VNC");
    EXPECT_FALSE(session->credentialRequest()->needsUsername);
    EXPECT_EQ(world.keyring->password(connection.id()), "wrong");  // still saved, yet not used

    session->cancelSignIn();
    ASSERT_TRUE(waitForPhase(*session, Kind::ended));
    EXPECT_FALSE(session->credentialRequest().has_value());
}

// A typed password reaches the keyring only once it has worked; a prompt that asked for no user
// name removes the one saved.
TEST(Keychain, SessionKeepsATypedPasswordOnlyAfterItWorked) {
    testsupport::XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady());
    SessionWorld world;
    const auto connection =
        world.saved(ConnectionRoute::direct("127.0.0.1", server.port()), secrets(std::nullopt, "olduser"));
    auto session = world.session(connection);

    session->start();
    ASSERT_TRUE(waitForCredentialRequest(*session)) << session->phase().message;
    session->submit("not-it", "");
    ASSERT_TRUE(waitForPhase(*session, Kind::failed));
    EXPECT_TRUE(session->phase().isAuthentication);
    storetest::waitUntilIdle(*world.store);
    EXPECT_EQ(world.keyring->password(connection.id()), std::nullopt);
    EXPECT_EQ(world.keyring->username(connection.id()), "olduser");

    session->retry(true);
    ASSERT_TRUE(waitForCredentialRequest(*session));
    session->submit(vncPassword, "");
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;
    storetest::waitUntilIdle(*world.store);
    EXPECT_EQ(world.keyring->password(connection.id()), vncPassword);
    EXPECT_EQ(world.keyring->username(connection.id()), std::nullopt);
}

TEST(Keychain, SessionOfAConnectionNotInTheSavedFileLeavesNoKeyringItem) {
    testsupport::XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady());
    SessionWorld world;
    const StoredConnection unsaved(UUID::make(), "Unsaved", ConnectionRoute::direct("127.0.0.1", server.port()), false,
                                   true, false);
    auto session = world.session(unsaved);

    session->start();
    ASSERT_TRUE(waitForCredentialRequest(*session)) << session->phase().message;
    session->submit(vncPassword, "");
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;
    storetest::waitUntilIdle(*world.store);
    EXPECT_EQ(world.keyring->password(unsaved.id()), std::nullopt);
}

TEST(Keychain, SessionLostAfterConnectingFailsAsWasConnected) {
    auto server = std::make_unique<testsupport::XvncServer>(vncAuth());
    ASSERT_TRUE(server->isReady());
    SessionWorld world;
    const auto connection = world.saved(ConnectionRoute::direct("127.0.0.1", server->port()), secrets(vncPassword));
    auto session = world.session(connection);
    session->start();
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;

    server.reset();
    ASSERT_TRUE(waitForPhase(*session, Kind::failed));
    EXPECT_TRUE(session->phase().wasConnected);
    EXPECT_FALSE(session->phase().isAuthentication);
    EXPECT_FALSE(session->phase().message.empty());

    // Connect Again starts a fresh run whose events alone count.
    session->retry(false);
    ASSERT_TRUE(waitForPhase(*session, Kind::failed));
    EXPECT_FALSE(session->phase().wasConnected);
    EXPECT_EQ(session->framebuffer(), nullptr);
    EXPECT_FALSE(session->protection().has_value());
}

TEST(Keychain, SessionWithoutASavedSSHPasswordFailsBeforeAnyNetworkActivity) {
    testsupport::LoopbackServer ssh([](testsupport::Peer&) {});
    SessionWorld world;
    const auto connection =
        world.saved(ConnectionRoute::sshTunnel("127.0.0.1", ssh.port(), "someone", "127.0.0.1", 5900));
    auto session = world.session(connection);

    session->start();
    ASSERT_TRUE(waitForPhase(*session, Kind::failed));
    EXPECT_EQ(session->phase(),
              SessionPhase::failed("No SSH password is saved for this connection. Edit it and add one.", true, false));
    EXPECT_EQ(ssh.acceptedCount(), 0);
}

// An unknown SSH host key is put to the user; trusted once, the tunnel carries the session, which
// is then marked as tunnelled.
TEST(Keychain, SessionAsksAboutAnUnknownSSHHostKeyAndConnectsThroughTheTunnel) {
    if (!testsupport::hasProgram("/usr/sbin/sshd")) GTEST_SKIP() << "OpenSSH server not installed";
    ASSERT_TRUE(testsupport::ensureSSHTestUser());
    testsupport::SSHServer sshd({});
    testsupport::XvncServer server(vncAuth());
    ASSERT_TRUE(server.isReady());
    SessionWorld world;
    const auto connection = world.saved(
        ConnectionRoute::sshTunnel("127.0.0.1", sshd.port(), testsupport::sshTestUser, "127.0.0.1", server.port()),
        secrets(vncPassword, std::nullopt, testsupport::sshTestPassword));
    auto session = world.session(connection);

    session->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->hostKeyRequest().has_value(); }, serverWait))
        << session->phase().message;
    const HostKeyRequest request = *session->hostKeyRequest();
    EXPECT_EQ(request.host, "127.0.0.1");
    EXPECT_EQ(request.port, sshd.port());
    EXPECT_EQ(request.algorithm, "ssh-ed25519");
    EXPECT_EQ(request.fingerprint, SSHHostKey(sshd.hostKey()).fingerprint());
    EXPECT_EQ(request.previouslyPinned, std::nullopt);

    session->answerHostKey(SSHTrustDecision::trustOnce);
    EXPECT_FALSE(session->hostKeyRequest().has_value());
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;
    ASSERT_TRUE(session->protection().has_value());
    EXPECT_TRUE(session->protection()->isTunnelled());
    session->disconnect();
}

TEST(Keychain, SessionRefusesAHostKeyQuestionThatIsDisplacedOrLeftByADisconnect) {
    SessionWorld world;
    auto session = world.session(world.saved(ConnectionRoute::listen(0)));
    const SSHHostKeyChallenge challenge{"192.0.2.7", 22, SSHHostKey("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="),
                                        SSHHostKeyVerdict::changed(SSHHostKey("ssh-rsa !!!"))};
    auto ask = [&] { return std::async(std::launch::async, [&] { return session->decideHostKey(challenge); }); };

    auto first = ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->hostKeyRequest().has_value(); }, serverWait));
    EXPECT_EQ(session->hostKeyRequest()->previouslyPinned, "unreadable");
    const UUID firstId = session->hostKeyRequest()->id;

    auto second = ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->hostKeyRequest()->id != firstId; }, serverWait));
    EXPECT_EQ(first.get(), SSHTrustDecision::refuse);

    session->disconnect();
    EXPECT_EQ(second.get(), SSHTrustDecision::refuse);
    EXPECT_FALSE(session->hostKeyRequest().has_value());
    EXPECT_TRUE(session->phase().is(Kind::ended));
}

TEST(Keychain, SessionListensOnTheBoundPortAndTakesTheServerThatCallsIn) {
    if (!testsupport::X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    SessionWorld world;
    auto session = world.session(world.saved(ConnectionRoute::listen(0)));

    session->start();
    ASSERT_TRUE(waitForPhase(*session, Kind::listening)) << session->phase().message;
    const uint16_t port = session->phase().port;
    EXPECT_NE(port, 0);
    testsupport::X11vncServer caller(
        {.listens = false, .arguments = {"-connect", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(waitForPhase(*session, Kind::connected)) << session->phase().message;

    // A second listening run, given up before anyone calls, ends quietly and stops listening.
    session->retry(false);
    ASSERT_TRUE(waitForPhase(*session, Kind::listening)) << session->phase().message;
    const uint16_t secondPort = session->phase().port;
    session->disconnect();
    EXPECT_TRUE(session->phase().is(Kind::ended));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::canConnect(secondPort); }));
}

// ---- Failure texts (no keyring, no network)

namespace {

struct FailureTextCase {
    std::string name;
    std::exception_ptr error;
    std::string text;
};

std::vector<FailureTextCase> failureTextCases() {
    using Listener = ReverseConnectionListener::Failure;
    auto closed = [](const std::string& phase) {
        return VNCConnectionError::closedDuringHandshake(phase, std::make_exception_ptr(VNCError::connection(
                                                                    VNCConnectionError::Kind::closed)));
    };
    return {
        {"SSHCredentialsMissing",
         std::make_exception_ptr(ConnectionAttempt::Failure::make(ConnectionAttempt::Failure::Kind::sshCredentialsMissing)),
         "This connection is set up to use an SSH tunnel, but no SSH password was supplied."},
        {"AttemptCancelled",
         std::make_exception_ptr(ConnectionAttempt::Failure::make(ConnectionAttempt::Failure::Kind::cancelled)),
         "Cancelled."},
        {"NoSSHPassword", std::make_exception_ptr(SessionFailure::noSSHPassword()),
         "No SSH password is saved for this connection. Edit it and add one."},
        {"Tunnel", std::make_exception_ptr(SSHTunnel::Failure::make(SSHTunnel::Failure::Kind::authenticationFailed)),
         SSHTunnel::Failure::make(SSHTunnel::Failure::Kind::authenticationFailed).what()},
        {"ClosedAtServerInit", std::make_exception_ptr(closed("Receive Server Init")),
         "The server accepted the password and then closed the connection without describing its screen.\n\n"
         "Authentication succeeded, so this is not a password problem. A server that gets this far and stops usually "
         "has no desktop to capture — on Windows, a VNC server running inside a Remote Desktop session that is "
         "currently disconnected is the common cause. The server’s own log will say."},
        {"ClosedAtSecurityTypesInsideEngineError",
         std::make_exception_ptr(VNCError(closed("Receive Number of Security Types"))),
         "The server closed the connection before offering a way to sign in. Nothing was sent to it beyond the "
         "protocol version, so this is the server refusing the connection rather than rejecting a credential — an "
         "address allow-list is the usual reason."},
        {"ClosedInAnotherPhase", std::make_exception_ptr(closed("Receive Security Result")),
         closed("Receive Security Result").what()},
        {"PrivilegedPort", std::make_exception_ptr(Listener::make(Listener::Kind::cannotBind, EACCES, 80)),
         "Not allowed to listen on port 80. This computer lets only the administrator listen on ports below 1024; "
         "choose a higher port."},
        {"PortInUse", std::make_exception_ptr(Listener::make(Listener::Kind::cannotBind, EADDRINUSE, 5500)),
         "Could not listen on port 5500 (error " + std::to_string(EADDRINUSE) + ")."},
        {"ListenerOther", std::make_exception_ptr(Listener::make(Listener::Kind::acceptFailed, EMFILE)),
         "acceptFailed(errno: " + std::to_string(EMFILE) + ")"},
        {"NetworkError", std::make_exception_ptr(std::system_error(ECONNRESET, std::generic_category())),
         "The computer closed the connection without explaining why."},
        {"AnythingElse", std::make_exception_ptr(std::runtime_error("Something odd.")), "Something odd."},
        {"NotAnException", std::make_exception_ptr(42), "An unknown error occurred."},
    };
}

class SessionFailureText : public testing::TestWithParam<FailureTextCase> {};

}  // namespace

TEST_P(SessionFailureText, MatchesTheFirstRuleThatApplies) {
    EXPECT_EQ(SessionModel::failureText(GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionFailureText, testing::ValuesIn(failureTextCases()),
                         [](const auto& row) { return row.param.name; });
