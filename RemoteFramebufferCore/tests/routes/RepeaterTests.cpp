/*
 * Tests RepeaterTransport::connect, which opens TCP to a repeater, waits for its opening bytes,
 * sends a preamble block naming an ID or a host:port target, and returns a VNCTCPConnection.
 * Through that connection the VNC server's own greeting then arrives. The tests check the block
 * the repeater received, the refusal of a plain VNC server before anything is sent, a banner
 * timeout, a close during the preamble, a refused connection, invalid input rejected before any
 * socket opens, and cancellation through a token. Each test has its own dispatch queue, passed to
 * every connect.
 */
#include "Routes/RepeaterTransport.h"
#include "Support/VNCDispatchQueue.h"
#include "Transport/VNCNetworkError.h"
#include "Transport/VNCTCPConnection.h"
#include "support/Failures.h"
#include "support/Loopback.h"
#include "support/TestProcess.h"
#include "support/TestRepeater.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace testsupport;

namespace {

// Wraps the connection as a transport and reads exactly 12 bytes, the length of a version line
// such as "RFB 003.008\n".
std::string greetingThrough(const std::shared_ptr<VNCTCPConnection>& connection) {
    NWConnectionTransport transport(connection);
    EXPECT_TRUE(transport.isTransportReady());
    return std::string(reinterpret_cast<const char*>(transport.readTransportBytes(12, 12).data()), 12);
}

// A VNC server answering directly: greets with its version and notes whatever it receives.
std::unique_ptr<LoopbackServer> rfbServer() {
    // The server greets at once and then reads for up to 3 seconds, so the connection stays open
    // while the client reads the greeting.
    return std::make_unique<LoopbackServer>([](Peer& peer) {
        sendAll(peer.fd(), "RFB 003.008\n");
        receive(peer.fd(), 1 << 16, 3s);
    });
}

class RepeaterTest : public ::testing::Test {
protected:
    std::shared_ptr<VNCDispatchQueue> queue_ = std::make_shared<VNCDispatchQueue>("com.remoteframebuffer.repeater-preamble");
};

}  // namespace

TEST_F(RepeaterTest, ReachesAServerRegisteredUnderTheID) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    TestRepeater repeater;
    const std::string registration = "repeater=ID:4321+127.0.0.1:" + std::to_string(repeater.serverPort());
    X11vncServer server({.listens = false, .arguments = {"-connect", registration}});
    auto connection = RepeaterTransport::connect("127.0.0.1", repeater.viewerPort(), RepeaterPreamble::Identifier{"4321"},
                                                 RepeaterTransport::bannerTimeout, queue_);
    EXPECT_EQ(greetingThrough(connection), "RFB 003.008\n");
    // The repeater received one block: "ID:" followed by the identifier.
    EXPECT_EQ(repeater.blocksReceived(), std::vector<std::string>{"ID:4321"});
    connection->cancel();
}

TEST_F(RepeaterTest, AsksTheRepeaterToConnectToATargetAddress) {
    TestRepeater repeater;
    auto target = rfbServer();
    auto connection = RepeaterTransport::connect("127.0.0.1", repeater.viewerPort(),
                                                 RepeaterPreamble::Target{"127.0.0.1", target->port()},
                                                 RepeaterTransport::bannerTimeout, queue_);
    EXPECT_EQ(greetingThrough(connection), "RFB 003.008\n");
    // For a target, the block is host:port of the server the repeater should reach.
    EXPECT_EQ(repeater.blocksReceived(), std::vector<std::string>{"127.0.0.1:" + std::to_string(target->port())});
    connection->cancel();
}

TEST_F(RepeaterTest, RefusesAPlainVNCServerBeforeSendingAnything) {
    std::atomic<size_t> received{0};
    LoopbackServer server([&](Peer& peer) {
        // This server greets the way a VNC server does. connect must take that as notARepeater,
        // report the version field, and send nothing back.
        sendAll(peer.fd(), "RFB 003.008\n");
        received += receive(peer.fd(), 1 << 16, 1s).size();
    });
    const auto failure = failureOf<RepeaterPreamble::Failure>([&] {
        RepeaterTransport::connect("127.0.0.1", server.port(), RepeaterPreamble::Identifier{"1"}, 5.0, queue_);
    });
    EXPECT_EQ(failure.kind(), RepeaterPreamble::Failure::Kind::notARepeater);
    EXPECT_EQ(failure.versionField(), "003.008");
    EXPECT_TRUE(waitUntil([&] { return server.acceptedCount() == 1; }));
    // The wait outlasts the server's 1-second read, so any bytes sent would already have been
    // counted.
    std::this_thread::sleep_for(1200ms);  // the server listened for a second after greeting
    EXPECT_EQ(received.load(), 0u);
}

TEST_F(RepeaterTest, ASilentRepeaterTimesOut) {
    LoopbackServer silent([](Peer& peer) { receive(peer.fd(), 1 << 16, 5s); });
    const auto started = std::chrono::steady_clock::now();
    const auto failure = failureOf<RepeaterTransport::Failure>([&] {
        // A 1-second banner timeout. The elapsed time must lie between 1 and 4 seconds, before the
        // server's 5-second read ends.
        RepeaterTransport::connect("127.0.0.1", silent.port(), RepeaterPreamble::Identifier{"1"}, 1.0, queue_);
    });
    EXPECT_EQ(failure.kind(), RepeaterTransport::Failure::Kind::timedOutAwaitingBanner);
    EXPECT_DOUBLE_EQ(failure.seconds(), 1.0);
    EXPECT_STREQ(failure.what(), "The repeater accepted the connection and said nothing for 1 seconds.");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 4s);
}

TEST_F(RepeaterTest, ARepeaterThatClosesOrIsNotThere) {
    {
        // A server that accepts and drops at once, and one that sends a 6-byte partial greeting
        // and closes, both count as closedDuringPreamble.
        LoopbackServer closing([](Peer&) {});
        const auto failure = failureOf<RepeaterTransport::Failure>([&] {
            RepeaterTransport::connect("127.0.0.1", closing.port(), RepeaterPreamble::Identifier{"1"}, 5.0, queue_);
        });
        EXPECT_EQ(failure.kind(), RepeaterTransport::Failure::Kind::closedDuringPreamble);
        EXPECT_STREQ(failure.what(), "The repeater closed the connection while it was still being set up.");
    }
    {
        LoopbackServer shortGreeting([](Peer& peer) { sendAll(peer.fd(), "RFB 00"); });
        EXPECT_EQ(failureOf<RepeaterTransport::Failure>([&] {
                      RepeaterTransport::connect("127.0.0.1", shortGreeting.port(), RepeaterPreamble::Identifier{"1"},
                                                 5.0, queue_);
                  }).kind(),
                  RepeaterTransport::Failure::Kind::closedDuringPreamble);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto refused = failureOf<VNCNetworkError>([&] {
        // Nothing listens on a port from freeTCPPort, so the refusal must arrive quickly as
        // ECONNREFUSED.
        RepeaterTransport::connect("127.0.0.1", freeTCPPort(), RepeaterPreamble::Identifier{"1"}, 5.0, queue_);
    });
    EXPECT_EQ(refused.code(), ECONNREFUSED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(RepeaterTest, NothingIsOpenedForAnInvalidPortOrBlock) {
    LoopbackServer server([](Peer&) {});
    // Repeater port 0, target port 0 and an empty identifier are rejected before connecting, which
    // the zero accept count checks after a short pause.
    const auto port0 = failureOf<RepeaterTransport::Failure>([&] {
        RepeaterTransport::connect("127.0.0.1", 0, RepeaterPreamble::Identifier{"1"}, 5.0, queue_);
    });
    EXPECT_EQ(port0.kind(), RepeaterTransport::Failure::Kind::invalidPort);
    EXPECT_STREQ(port0.what(), "Enter the port the repeater listens on. It is usually 5901.");
    EXPECT_EQ(failureOf<RepeaterPreamble::Failure>([&] {
                  RepeaterTransport::connect("127.0.0.1", server.port(), RepeaterPreamble::Target{"127.0.0.1", 0}, 5.0,
                                             queue_);
              }).kind(),
              RepeaterPreamble::Failure::Kind::targetPortInvalid);
    EXPECT_EQ(failureOf<RepeaterPreamble::Failure>([&] {
                  RepeaterTransport::connect("127.0.0.1", server.port(), RepeaterPreamble::Identifier{""}, 5.0, queue_);
              }).kind(),
              RepeaterPreamble::Failure::Kind::identifierEmpty);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.acceptedCount(), 0);
}

TEST_F(RepeaterTest, CancellationEndsTheWaitForTheGreeting) {
    LoopbackServer silent([](Peer& peer) { receive(peer.fd(), 1 << 16, 5s); });
    // The token is cancelled from another thread after 200 ms. connect, despite its 10-second
    // timeout, must throw OperationCancelled within 2 seconds.
    auto token = CancellationToken::make();
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        token->cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(RepeaterTransport::connect("127.0.0.1", silent.port(), RepeaterPreamble::Identifier{"1"}, 10.0, queue_,
                                            token),
                 OperationCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    canceller.join();
}
