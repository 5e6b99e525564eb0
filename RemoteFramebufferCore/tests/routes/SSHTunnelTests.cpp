/*
 * Runs SSH tunnels against a real sshd on loopback, with a local echo server as the forward target
 * and a known-hosts file in a fresh folder per test. The tests cover host-key pinning and trust
 * decisions, authentication, forwarding refusal, time limits and cancellation, and peers that are
 * not SSH servers. They also cover how reads behave after the channel ends, and a full route from
 * ConnectionAttempt to a connected VNC engine. TearDown waits for every tunnel thread to end, so
 * even an abandoned handshake must wind down.
 */
#include "Connection/VNCConnection.h"
#include "Routes/ConnectionAttempt.h"
#include "SSH/SSHTunnel.h"
#include "SSH/SSHTunnelTransport.h"
#include "support/Loopback.h"
#include "support/RecordingDelegate.h"
#include "support/SSHServer.h"
#include "support/TestFiles.h"
#include "support/TestProcess.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <pwd.h>
#include <sys/socket.h>
#include <sstream>

using namespace testsupport;

namespace {

// Stands in for the VNC server behind the SSH server: greets, then echoes.
std::unique_ptr<LoopbackServer> echoServer() {
    // Greets like a VNC server so the tunnel's first read has something to see, then echoes until
    // the peer closes or a send fails.
    return std::make_unique<LoopbackServer>([](Peer& peer) {
        const int fd = peer.fd();
        if (!sendAll(fd, "RFB 003.008\n")) return;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(fd, chunk, size_t(n))) return;
        }
    });
}

// Records each host-key challenge under a mutex and answers each one with answer. count() reads
// under the same lock.
struct RecordingDecider {
    std::mutex mutex;
    std::vector<SSHHostKeyChallenge> challenges;
    SSHTrustDecision answer = SSHTrustDecision::trustAndRemember;

    SSHHostKeyPolicy::Decide callback() {
        return [this](const SSHHostKeyChallenge& challenge) {
            std::lock_guard lock(mutex);
            challenges.push_back(challenge);
            return answer;
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return challenges.size();
    }
};

// Returns the SSHTunnel::Failure the call throws. A call that succeeds marks the test failed and
// yields a timedOut failure only so callers have a value; other exception types propagate.
SSHTunnel::Failure openFailure(const std::function<void()>& open) {
    try {
        open();
    } catch (const SSHTunnel::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "open did not fail with SSHTunnel::Failure";
    return SSHTunnel::Failure::make(SSHTunnel::Failure::Kind::timedOut);
}

// readTransport may return fewer bytes than asked for (at least one), so this loops until length
// bytes have been gathered.
std::string readString(VNCTransport& transport, size_t length) {
    std::string text(length, '\0');
    size_t got = 0;
    while (got < length) {
        got += transport.readTransport(1, length - got, reinterpret_cast<uint8_t*>(text.data()) + got);
    }
    return text;
}

class SSHTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests are skipped where sshd is missing, and the test account must exist before any
        // login.
        if (!hasProgram("/usr/sbin/sshd")) GTEST_SKIP() << "OpenSSH server not installed";
        ASSERT_TRUE(ensureSSHTestUser());
        target_ = echoServer();
    }
    void TearDown() override {
        // Every tunnel's thread ends, whatever happened to it.
        EXPECT_TRUE(waitUntil([] { return SSHTunnel::activeTunnelThreads() == 0; }, 10s));
    }

    SSHTunnelDestination destination(const SSHServer& server) const {
        return {"127.0.0.1", server.port(), sshTestUser, "127.0.0.1", target_->port()};
    }

    TemporaryFolder folder_;
    // The known-hosts file lives in the per-test folder, so each test starts with no pinned keys.
    SSHKnownHostsFile knownHosts_{folder_.path() / "known_hosts.json"};
    std::unique_ptr<LoopbackServer> target_;
};

}  // namespace

TEST_F(SSHTunnelTest, PinsAnUnknownKeyAndCarriesBytesBothWays) {
    // Default options keep password login and forwarding on, and the empty known-hosts file makes
    // the server's key unknown.
    SSHServer server({});
    RecordingDecider decider;
    auto tunnel = SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback()));
    ASSERT_EQ(decider.count(), 1u);
    EXPECT_EQ(decider.challenges[0].host, "127.0.0.1");
    EXPECT_EQ(decider.challenges[0].port, server.port());
    EXPECT_EQ(decider.challenges[0].verdict, SSHHostKeyVerdict::unknown());
    EXPECT_EQ(decider.challenges[0].presented, SSHHostKey(server.hostKey()));
    // trustAndRemember writes the key to the file, which is expected to carry owner-only 0600
    // permissions.
    EXPECT_EQ(knownHosts_.load().hostKey("127.0.0.1", server.port()), SSHHostKey(server.hostKey()));
    EXPECT_EQ(knownHosts_.currentPermissions(), 0600u);

    EXPECT_TRUE(tunnel->isTransportReady());
    EXPECT_EQ(readString(*tunnel, 12), "RFB 003.008\n");

    // A megabyte each way, larger than any window or piece.
    std::string payload(1 << 20, '\0');
    // Byte 1 is 31 while byte 4097 is 4097*31+1 = 127008, cut to eight bits: 32. Pieces from
    // different 4096-byte blocks therefore differ, so misordered or repeated pieces would not
    // compare equal.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31 + i / 4096);
    // The write runs on its own thread so the echo is drained while the megabyte is still being
    // written.
    auto writer = std::async(std::launch::async, [&] {
        tunnel->writeTransport({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    });
    EXPECT_EQ(readString(*tunnel, payload.size()), payload);
    writer.get();

    std::atomic<int> cancelledReports{0};
    // The handler is set before cancelling, so exactly one cancelled report can be counted.
    tunnel->setTransportStateHandler([&](const VNCTransportState& state) {
        if (state.kind == VNCTransportState::Kind::cancelled) ++cancelledReports;
    });
    tunnel->cancelTransport();
    EXPECT_EQ(tunnel->transportState().kind, VNCTransportState::Kind::cancelled);
    EXPECT_EQ(cancelledReports.load(), 1);
    uint8_t byte;
    // Once cancelled, a read throws instead of waiting.
    EXPECT_THROW(tunnel->readTransport(1, 1, &byte), SSHTunnelTransport::Failure);

    // The pinned key is accepted without asking.
    auto again = SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback()));
    // The count stays at one: the key remembered above matches without a new challenge.
    EXPECT_EQ(decider.count(), 1u);
    EXPECT_EQ(readString(*again, 12), "RFB 003.008\n");
    again->cancelTransport();
}

TEST_F(SSHTunnelTest, AChangedKeyIsPutToTheUserAndARefusalSendsNoPassword) {
    SSHServer server({});
    SSHKnownHosts record;
    // Pins a different ed25519 key for this host and port, so the server's real key is reported as
    // changed.
    const SSHHostKey old("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILl/c+dzNccvyrtXBLNW191EUNUq7v1NCWW+uU5Ww7hY");
    record.remember(old, "127.0.0.1", server.port());
    knownHosts_.save(record);

    RecordingDecider decider;
    decider.answer = SSHTrustDecision::refuse;
    // With refuse, open fails before authentication, and the sshd log shows no password line.
    const auto failure = openFailure([&] {
        SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback()));
    });
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::hostKeyRejected);
    EXPECT_STREQ(failure.what(), "The SSH server’s identity was not accepted.");
    ASSERT_EQ(decider.count(), 1u);
    EXPECT_EQ(decider.challenges[0].verdict, SSHHostKeyVerdict::changed(old));
    EXPECT_EQ(knownHosts_.load().hostKey("127.0.0.1", server.port()), old);
    EXPECT_EQ(server.logLines("password for"), 0);

    // Trusting once goes on, and still leaves the old key pinned.
    decider.answer = SSHTrustDecision::trustOnce;
    // trustOnce lets this tunnel open but leaves the old key in the file.
    auto tunnel = SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback()));
    EXPECT_EQ(decider.challenges.back().verdict, SSHHostKeyVerdict::changed(old));
    EXPECT_EQ(knownHosts_.load().hostKey("127.0.0.1", server.port()), old);
    tunnel->cancelTransport();
}

TEST_F(SSHTunnelTest, AWrongPasswordIsOfferedOnceOnly) {
    SSHServer server({});
    RecordingDecider decider;
    const auto failure = openFailure([&] {
        // No known-hosts file is given, so trust is decided by the callback alone.
        SSHTunnel::open(destination(server), "not-the-password", SSHHostKeyPolicy(std::nullopt, decider.callback()));
    });
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::authenticationFailed);
    EXPECT_STREQ(failure.what(), "The SSH server did not accept the user name or password.");
    EXPECT_TRUE(waitUntil([&] { return server.logLines("Failed password for") >= 1; }, 3s));
    // The extra wait gives any second password attempt time to reach the log before the count is
    // checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.logLines("Failed password for"), 1);
}

TEST_F(SSHTunnelTest, APublicKeyOnlyServerFailsWithoutThePassword) {
    // With password login off, open must fail without the server's log showing any password line.
    SSHServer server({.passwordAuthentication = false});
    RecordingDecider decider;
    const auto failure = openFailure([&] {
        SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(std::nullopt, decider.callback()));
    });
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::authenticationFailed);
    EXPECT_EQ(server.logLines("password for"), 0);
}

TEST_F(SSHTunnelTest, ForwardingDisabledIsRefusedWithTheLibrarysText) {
    SSHServer server({.forwarding = false});
    RecordingDecider decider;
    const auto failure = openFailure([&] {
        SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(std::nullopt, decider.callback()));
    });
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::forwardingRefused);
    EXPECT_FALSE(failure.detail().empty());
    EXPECT_EQ(std::string(failure.what()), "The SSH server would not forward the connection: " + failure.detail());
    // The detail holds the library's text, which what() appends after a fixed prefix.
    EXPECT_NE(failure.detail().find("Channel opening failure"), std::string::npos) << failure.detail();
}

TEST_F(SSHTunnelTest, AHostKeyQuestionLeftOpenRunsIntoTheTimeLimit) {
    SSHServer server({});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> asked{false};
    // The decision blocks until released, so the handshake is still waiting for it when the 1.0
    // time limit given to open runs out.
    SSHHostKeyPolicy policy(std::nullopt, [&, released](const SSHHostKeyChallenge&) {
        asked = true;
        released.wait();
        return SSHTrustDecision::trustOnce;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto failure = openFailure([&] { SSHTunnel::open(destination(server), sshTestPassword, policy, 1.0); });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::timedOut);
    EXPECT_STREQ(failure.what(), "The SSH server did not finish connecting in time.");
    EXPECT_TRUE(asked.load());
    // Between one and five seconds: the limit was honoured, and open did not wait for the
    // decision.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 5s);
    release.set_value();  // the abandoned tunnel winds down; TearDown waits for its thread
    EXPECT_EQ(server.logLines("password for"), 0);
}

TEST_F(SSHTunnelTest, CancellationAbandonsTheTunnelAtOnce) {
    SSHServer server({});
    std::promise<void> release;
    auto released = release.get_future().share();
    auto token = CancellationToken::make();
    SSHHostKeyPolicy policy(std::nullopt, [&, released](const SSHHostKeyChallenge&) {
        token->cancel();  // from another thread, while the handshake waits for the "user"
        released.wait();
        return SSHTrustDecision::trustOnce;
    });
    // Cancellation ends open with OperationCancelled while the decision is still pending, well
    // before the 20-second limit.
    EXPECT_THROW(SSHTunnel::open(destination(server), sshTestPassword, policy, 20.0, token), OperationCancelled);
    release.set_value();
}

TEST_F(SSHTunnelTest, UnreachableServerCarriesTheSystemsText) {
    // No listener is expected on this port, so the connection is refused.
    const uint16_t closedPort = freeTCPPort();
    RecordingDecider decider;
    const auto failure = openFailure([&] {
        SSHTunnel::open({"127.0.0.1", closedPort, sshTestUser, "127.0.0.1", 5900}, sshTestPassword,
                        SSHHostKeyPolicy(std::nullopt, decider.callback()));
    });
    EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::unreachable);
    // The system's text for the refused connection follows a fixed prefix.
    EXPECT_STREQ(failure.what(), "The SSH server could not be reached: Connection refused");
}

TEST_F(SSHTunnelTest, ReadsFollowTheChannelsEnd) {
    // A target that sends five bytes and closes.
    LoopbackServer shortTarget([](Peer& peer) { sendAll(peer.fd(), "RFB 0"); });
    SSHServer server({});
    RecordingDecider decider;
    auto tunnel = SSHTunnel::open({"127.0.0.1", server.port(), sshTestUser, "127.0.0.1", shortTarget.port()}, sshTestPassword,
                                  SSHHostKeyPolicy(std::nullopt, decider.callback()));
    // The target's close reaches the tunnel as a failed state once the channel has ended.
    ASSERT_TRUE(waitUntil([&] { return tunnel->transportState().kind == VNCTransportState::Kind::failed; }));
    uint8_t buffer[12];
    try {
        // Asking for twelve bytes when only five will come throws truncated with both counts. It
        // leaves those bytes readable, and the next read with a five-byte minimum returns them.
        tunnel->readTransport(12, 12, buffer);
        FAIL();
    } catch (const SSHTunnelTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHTunnelTransport::Failure::Kind::truncated);
        EXPECT_EQ(failure.received(), 5u);
        EXPECT_EQ(failure.expected(), 12u);
    }
    EXPECT_EQ(tunnel->readTransport(5, 12, buffer), 5u);
    tunnel->cancelTransport();
    EXPECT_EQ(tunnel->transportState().kind, VNCTransportState::Kind::failed);  // failed stays failed
}

TEST_F(SSHTunnelTest, ASecondReadWhileOneWaitsIsRefused) {
    // The target reads but never writes, so the first read below blocks.
    LoopbackServer quietTarget([](Peer& peer) { receive(peer.fd(), 1, 10s); });
    SSHServer server({});
    RecordingDecider decider;
    auto tunnel = SSHTunnel::open({"127.0.0.1", server.port(), sshTestUser, "127.0.0.1", quietTarget.port()}, sshTestPassword,
                                  SSHHostKeyPolicy(std::nullopt, decider.callback()));
    auto first = std::async(std::launch::async, [&] {
        uint8_t byte;
        try {
            tunnel->readTransport(1, 1, &byte);
        } catch (const SSHTunnelTransport::Failure& failure) {
            return failure.kind();
        }
        return SSHTunnelTransport::Failure::Kind::truncated;
    });
    // The pause lets the first read start waiting before the second read is tried.
    std::this_thread::sleep_for(100ms);
    uint8_t byte;
    try {
        tunnel->readTransport(1, 1, &byte);
        FAIL();
    } catch (const SSHTunnelTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHTunnelTransport::Failure::Kind::concurrentRead);
    }
    tunnel->cancelTransport();  // ends the first read
    // Cancelling ends the blocked read with closed rather than leaving it waiting.
    EXPECT_EQ(first.get(), SSHTunnelTransport::Failure::Kind::closed);
}

TEST_F(SSHTunnelTest, PeersThatAreNotSSHServers) {
    RecordingDecider decider;
    SSHHostKeyPolicy policy(std::nullopt, decider.callback());
    {
        // Takes the client's banner, says nothing.
        LoopbackServer silent([](Peer& peer) { receive(peer.fd(), 1 << 20, 5s); });
        // With a 0.5-second limit, a peer that never answers must give timedOut well within three
        // seconds.
        const auto started = std::chrono::steady_clock::now();
        const auto failure = openFailure([&] {
            SSHTunnel::open({"127.0.0.1", silent.port(), sshTestUser, "127.0.0.1", 5900}, sshTestPassword, policy, 0.5);
        });
        EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    {
        LoopbackServer closing([](Peer&) {});
        const auto failure = openFailure([&] {
            SSHTunnel::open({"127.0.0.1", closing.port(), sshTestUser, "127.0.0.1", 5900}, sshTestPassword, policy);
        });
        EXPECT_EQ(failure.kind(), SSHTunnel::Failure::Kind::closedDuringHandshake);
        EXPECT_STREQ(failure.what(), "The SSH server closed the connection during the handshake.");
    }
    // Neither peer got as far as presenting a host key, so the decider was never asked.
    EXPECT_EQ(decider.count(), 0u);
}

TEST_F(SSHTunnelTest, ARecordFromANewerVersionStopsTheTunnelWithItsOwnText) {
    SSHServer server({});
    {
        // A record claiming version 2 must stop the tunnel with the file's own failure, before any
        // question or password.
        std::ofstream(knownHosts_.url()) << R"({"version": 2, "keys": {}})";
    }
    RecordingDecider decider;
    try {
        SSHTunnel::open(destination(server), sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback()));
        FAIL();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHKnownHostsFile::Failure::Kind::unsupportedVersion);
    }
    EXPECT_EQ(decider.count(), 0u);
    EXPECT_EQ(server.logLines("password for"), 0);
    std::ifstream stream(knownHosts_.url());
    std::stringstream text;
    text << stream.rdbuf();
    // The file is left exactly as written, not replaced by a new record.
    EXPECT_EQ(text.str(), R"({"version": 2, "keys": {}})");
}

TEST_F(SSHTunnelTest, AnSSHRouteConnectsTheEngineToX11VNCBehindTheServer) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    SSHServer server({});
    X11vncServer vnc;
    RecordingDecider decider;
    ConnectionAttempt attempt(
        ConnectionRoute::sshTunnel("127.0.0.1", server.port(), sshTestUser, "127.0.0.1", vnc.port()),
        ConnectionAttempt::SSHCredentials{sshTestPassword, SSHHostKeyPolicy(knownHosts_, decider.callback())});
    // resolve() runs the SSH handshake, asking the decider once, and yields a ready transport
    // along with the target's host and port.
    const auto resolved = attempt.resolve();
    ASSERT_NE(resolved.ready(), nullptr);
    EXPECT_EQ(resolved.host(), "127.0.0.1");
    EXPECT_EQ(resolved.port(), vnc.port());  // the target's, not the SSH server's
    EXPECT_EQ(decider.count(), 1u);

    VNCConnectionSettings settings;
    settings.hostname = resolved.host();
    settings.port = resolved.port();
    auto connection = VNCConnection::create(settings);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection->setDelegate(delegate);
    // The connection is handed the resolved transport before connect() is called.
    ASSERT_TRUE(adopt(*connection, resolved));
    connection->connect();
    ASSERT_TRUE(delegate->waitForStatus(VNCConnectionStatus::connected, 20s));
    connection->disconnect();
    // After disconnect, the state is polled until it reads disconnected.
    EXPECT_TRUE(waitUntil([&] { return connection->connectionState().status == VNCConnectionStatus::disconnected; }));
}
