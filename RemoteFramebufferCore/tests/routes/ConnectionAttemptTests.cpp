/*
 * Exercises ConnectionAttempt, which turns a ConnectionRoute (direct, listening, repeater by
 * identifier or target, or SSH tunnel) into a ResolvedRoute. A ResolvedRoute is either a dial left
 * for the engine or a transport already opened and wrapped in HandshakeSilenceTransport.
 * connectThrough adopts that result into a VNCConnection, connects, and waits for the connected
 * and then the disconnected status, in the order the session uses. Cancellation is checked before
 * resolve, while listening and during a repeater wait. Peers are local loopback servers, a test
 * repeater and x11vnc instances that may call in.
 */
#include "Connection/VNCConnection.h"
#include "Routes/ConnectionAttempt.h"
#include "Routes/DescriptorTransport.h"
#include "Routes/ReverseConnectionListener.h"
#include "SSH/SSHTunnelTransport.h"
#include "Transport/VNCTCPConnection.h"
#include "support/Failures.h"
#include "support/Loopback.h"
#include "support/RecordingDelegate.h"
#include "support/TestProcess.h"
#include "support/TestRepeater.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

using namespace testsupport;

namespace {

// Resolves, adopts and connects the engine as the session does, and waits until it is connected.
void connectThrough(const ResolvedRoute& resolved, double handshakeTimeout = 20.0) {
    // Host and port come from the resolved route whatever its kind. adopt must succeed before
    // connect is called, and it receives the handshake timeout the watchdog enforces.
    VNCConnectionSettings settings;
    settings.hostname = resolved.host();
    settings.port = resolved.port();
    auto connection = VNCConnection::create(settings);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection->setDelegate(delegate);
    ASSERT_TRUE(adopt(*connection, resolved, handshakeTimeout));
    connection->connect();
    ASSERT_TRUE(delegate->waitForStatus(VNCConnectionStatus::connected, 20s)) << "never connected";
    EXPECT_TRUE(connection->framebuffer() != nullptr);
    connection->disconnect();
    ASSERT_TRUE(delegate->waitForStatus(VNCConnectionStatus::disconnected, 10s));
}

const VNCTransport& innermost(const ResolvedRoute& resolved) {
    // Every ready transport is expected to be wrapped in the silence watchdog. Unwrapping one
    // layer lets a test check which transport kind the route opened.
    const auto* watched = dynamic_cast<const HandshakeSilenceTransport*>(resolved.ready()->transport.get());
    EXPECT_NE(watched, nullptr) << "a ready transport is always watched";
    return *watched->underlying();
}

}  // namespace

TEST(ConnectionAttempt, ADirectRouteIsDialledByTheEngine) {
    int heard = 0;
    // The address is never contacted. A direct route only hands back host and port for the engine
    // to dial, so the listening callback never runs.
    ConnectionAttempt attempt(ConnectionRoute::direct("192.0.2.1", 5901), std::nullopt);
    const auto resolved = attempt.resolve([&](uint16_t) { ++heard; });
    EXPECT_TRUE(resolved.isDial());
    EXPECT_EQ(resolved.host(), "192.0.2.1");
    EXPECT_EQ(resolved.port(), 5901);
    EXPECT_EQ(heard, 0);
}

TEST(ConnectionAttempt, CancelBeforeResolveOpensNothing) {
    const uint16_t port = freeTCPPort();
    ConnectionAttempt attempt(ConnectionRoute::listen(port), std::nullopt);
    // Cancelling twice is allowed. resolve afterwards throws cancelled, and no listener was ever
    // opened on the port.
    attempt.cancel();
    attempt.cancel();
    const auto failure = failureOf<ConnectionAttempt::Failure>([&] { attempt.resolve(); });
    EXPECT_EQ(failure.kind(), ConnectionAttempt::Failure::Kind::cancelled);
    EXPECT_STREQ(failure.what(), "Cancelled.");
    EXPECT_FALSE(canConnect(port));
}

TEST(ConnectionAttempt, AListeningRouteReportsItsPortAndTakesOneServer) {
    // Port 0 lets the system choose, and the callback reports the real port. The third argument is
    // the handshake timeout.
    ConnectionAttempt attempt(ConnectionRoute::listen(0), std::nullopt, 5.0);
    std::promise<uint16_t> listening;
    int heard = 0;
    // resolve blocks until a server connects, so it runs on another thread, and the promise hands
    // the chosen port back to this one.
    auto resolving = std::async(std::launch::async, [&] {
        return attempt.resolve([&](uint16_t port) {
            ++heard;
            listening.set_value(port);
        });
    });
    const uint16_t port = listening.get_future().get();
    const int peer = connectTo(port);
    ASSERT_GE(peer, 0);
    const auto resolved = resolving.get();
    EXPECT_EQ(heard, 1);
    ASSERT_NE(resolved.ready(), nullptr);
    EXPECT_EQ(resolved.host(), "inbound");
    EXPECT_EQ(resolved.port(), port);
    EXPECT_NE(dynamic_cast<const DescriptorTransport*>(&innermost(resolved)), nullptr);
    // Once one server is accepted, the listener stops accepting, so further connects are refused
    // within two seconds.
    EXPECT_TRUE(waitUntil([&] { return !canConnect(port); }, 2s)) << "a second server was let in";

    sendAll(peer, "RFB 003.008\n");
    // The peer's bytes reach the ready transport unchanged. 12 is the length of the version line.
    const auto greeting = resolved.ready()->transport->readTransportBytes(12, 12);
    EXPECT_EQ(std::string(greeting.begin(), greeting.end()), "RFB 003.008\n");
    resolved.ready()->transport->cancelTransport();
    ::close(peer);
}

TEST(ConnectionAttempt, CancelWhileListeningClosesTheSocket) {
    ConnectionAttempt attempt(ConnectionRoute::listen(0), std::nullopt);
    std::promise<uint16_t> listening;
    auto resolving = std::async(std::launch::async, [&] {
        // A cancelled listen surfaces as ReverseConnectionListener::Failure. Cancelling before
        // resolve surfaces as ConnectionAttempt::Failure instead.
        return failureOf<ReverseConnectionListener::Failure>(
            [&] { attempt.resolve([&](uint16_t port) { listening.set_value(port); }); });
    });
    const uint16_t port = listening.get_future().get();
    // Cancel comes from another thread and then again from this one, and both calls must be
    // harmless.
    std::thread([&] { attempt.cancel(); }).join();
    attempt.cancel();
    EXPECT_EQ(resolving.get().kind(), ReverseConnectionListener::Failure::Kind::cancelled);
    EXPECT_TRUE(waitUntil([&] { return !canConnect(port); }, 2s));
}

TEST(ConnectionAttempt, AListeningRouteConnectsTheEngineToX11VNC) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    ConnectionAttempt attempt(ConnectionRoute::listen(0), std::nullopt);
    std::promise<uint16_t> listening;
    auto resolving = std::async(std::launch::async, [&] {
        return attempt.resolve([&](uint16_t port) { listening.set_value(port); });
    });
    const uint16_t port = listening.get_future().get();
    // x11vnc started with -connect calls in to the listening port instead of listening itself.
    X11vncServer server({.listens = false, .arguments = {"-connect", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_EQ(resolving.wait_for(20s), std::future_status::ready);
    connectThrough(resolving.get());
}

TEST(ConnectionAttempt, ARepeaterRouteByIDConnectsTheEngineToX11VNC) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    TestRepeater repeater;
    const std::string registration = "repeater=ID:77+127.0.0.1:" + std::to_string(repeater.serverPort());
    X11vncServer server({.listens = false, .arguments = {"-connect", registration}});
    ConnectionAttempt attempt(ConnectionRoute::repeaterIdentifier("127.0.0.1", repeater.viewerPort(), "77"),
                              std::nullopt);
    const auto resolved = attempt.resolve();
    ASSERT_NE(resolved.ready(), nullptr);
    EXPECT_EQ(resolved.host(), "127.0.0.1");
    EXPECT_EQ(resolved.port(), repeater.viewerPort());
    // A repeater route opens the TCP connection itself, so the resolved host and port are the
    // repeater's viewer side.
    EXPECT_NE(dynamic_cast<const NWConnectionTransport*>(&innermost(resolved)), nullptr);
    connectThrough(resolved);
}

TEST(ConnectionAttempt, ARepeaterRouteByTargetReachesX11VNC) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    TestRepeater repeater;
    X11vncServer server;
    ConnectionAttempt attempt(
        ConnectionRoute::repeaterTarget("127.0.0.1", repeater.viewerPort(), "127.0.0.1", server.port()), std::nullopt);
    connectThrough(attempt.resolve());
}

TEST(ConnectionAttempt, CancelEndsARepeaterWaitAtOnce) {
    // The server accepts and reads without ever answering, so resolve is left waiting for the
    // repeater's reply.
    LoopbackServer silent([](Peer& peer) { receive(peer.fd(), 1 << 16, 10s); });
    ConnectionAttempt attempt(ConnectionRoute::repeaterIdentifier("127.0.0.1", silent.port(), "1"), std::nullopt);
    auto resolving = std::async(std::launch::async, [&] {
        return failureOf<ConnectionAttempt::Failure>([&] { attempt.resolve(); });
    });
    // Waiting for the accept makes the cancel land during the wait, not before the connect.
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    attempt.cancel();
    EXPECT_EQ(resolving.get().kind(), ConnectionAttempt::Failure::Kind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(ConnectionAttempt, ASSHRouteNeedsItsCredentialsBeforeAnythingIsOpened) {
    LoopbackServer sshServer([](Peer&) {});
    ConnectionAttempt attempt(ConnectionRoute::sshTunnel("127.0.0.1", sshServer.port(), "viewer", "127.0.0.1", 5900),
                              std::nullopt);
    // No credentials are given (the second argument is nullopt), so resolve must fail before any
    // connection. The 50 ms pause gives a stray connect time to show up in acceptedCount.
    const auto failure = failureOf<ConnectionAttempt::Failure>([&] { attempt.resolve(); });
    EXPECT_EQ(failure.kind(), ConnectionAttempt::Failure::Kind::sshCredentialsMissing);
    EXPECT_STREQ(failure.what(), "This connection is set up to use an SSH tunnel, but no SSH password was supplied.");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sshServer.acceptedCount(), 0);
}

TEST(ConnectionAttempt, ADirectServerThatNeverSpeaksIsReportedByTheWatchdog) {
    LoopbackServer silent([](Peer& peer) { receive(peer.fd(), 1 << 16, 10s); });
    // A 1-second handshake timeout, well inside the silent server's 10-second read.
    ConnectionAttempt attempt(ConnectionRoute::direct("127.0.0.1", silent.port()), std::nullopt, 1.0);
    const auto resolved = attempt.resolve();
    ASSERT_TRUE(resolved.isDial());

    VNCConnectionSettings settings;
    settings.hostname = resolved.host();
    settings.port = resolved.port();
    auto connection = VNCConnection::create(settings);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection->setDelegate(delegate);
    ASSERT_TRUE(adopt(*connection, resolved, attempt.handshakeTimeout()));
    const auto started = std::chrono::steady_clock::now();
    connection->connect();
    const auto ended = delegate->waitForStatus(VNCConnectionStatus::disconnected, 10s);
    ASSERT_TRUE(ended) << "the session kept negotiating";
    const auto waited = std::chrono::steady_clock::now() - started;
    // The disconnect must come no sooner than the 1-second timeout and well before the server
    // gives up on its own.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 5s);

    const auto& state = *ended;
    ASSERT_TRUE(state.error);
    EXPECT_NE(state.errorDescription().find("did not start the VNC handshake within 1 seconds"), std::string::npos)
        << state.errorDescription();
    // The silence failure itself travels inside the engine's error.
    bool found = false;
    // The error may arrive as a VNCConnectionError, or as a VNCError holding one. Both paths
    // unwrap underlyingError looking for a silence failure of 1.0 seconds, and any other shape
    // leaves found false.
    try {
        std::rethrow_exception(state.error);
    } catch (const VNCConnectionError& e) {
        try {
            std::rethrow_exception(e.underlyingError);
        } catch (const HandshakeSilenceTransport::Failure& failure) {
            found = failure.seconds() == 1.0;
        } catch (...) {
        }
    } catch (const VNCError& e) {
        if (const auto* inner = e.connectionError()) {
            try {
                std::rethrow_exception(inner->underlyingError);
            } catch (const HandshakeSilenceTransport::Failure& failure) {
                found = failure.seconds() == 1.0;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    EXPECT_TRUE(found);
}
