/*
 * Tests the listener that waits for a VNC server to call in. It binds an ephemeral port, runs
 * accept() on a separate thread while a peer connects, and uses the returned transport in both
 * directions. cancel() is checked to end a blocked accept promptly from another thread, and also
 * to work when it comes before accept. A second bind on a port already taken must fail with that
 * port and errno, and each failure kind's text is pinned.
 */
#include "Routes/DescriptorTransport.h"
#include "Routes/ReverseConnectionListener.h"
#include "support/Loopback.h"
#include "support/TestProcess.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <future>
#include <unistd.h>

using namespace testsupport;

namespace {

using Kind = ReverseConnectionListener::Failure::Kind;

// Runs accept() expecting it to throw and returns the failure's kind. If accept returns instead,
// the test is marked failed and acceptFailed is returned only so the caller has a value to
// compare.
Kind acceptFailure(ReverseConnectionListener& listener) {
    try {
        listener.accept();
    } catch (const ReverseConnectionListener::Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "accept succeeded";
    return Kind::acceptFailed;
}

}  // namespace

TEST(ReverseConnectionListener, TakesOneServerThatCallsInOnAnEphemeralPort) {
    // Port 0 lets the system pick a free port, which port() must report as nonzero before a peer
    // can connect to it.
    ReverseConnectionListener listener(0, "127.0.0.1", 4);
    ASSERT_NE(listener.port(), 0);
    // accept() blocks, so it runs on its own thread while this thread plays the server that calls
    // in.
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    const int peer = connectTo(listener.port());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(sendAll(peer, "RFB 003.008\n"));
    auto transport = accepted.get();
    // Cancelled after the accept, so the check below shows that the accepted transport outlives
    // the listener's cancellation.
    listener.cancel();

    // Asks for at least and at most 12 bytes, the length of the version greeting sent above.
    EXPECT_EQ(transport->readTransportBytes(12, 12), std::vector<uint8_t>({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0',
                                                                           '0', '8', '\n'}));
    const std::string reply = "RFB 003.008\n";
    transport->writeTransport({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
    EXPECT_EQ(receive(peer, 12), reply);
    // Cancelling the listener leaves the accepted connection alone.
    EXPECT_TRUE(transport->isTransportReady());
    transport->cancelTransport();
    ::close(peer);
}

TEST(ReverseConnectionListener, AcceptsX11VNCCallingIn) {
    if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    ReverseConnectionListener listener(0, "0.0.0.0", 4);
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    // Started with listening off and -connect, x11vnc dials the listener rather than waiting for a
    // viewer. The 20-second wait covers Xvfb and x11vnc starting up.
    X11vncServer server({.listens = false, .arguments = {"-connect", "127.0.0.1:" + std::to_string(listener.port())}});
    ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
    auto transport = accepted.get();
    listener.cancel();
    const auto greeting = transport->readTransportBytes(12, 12);
    EXPECT_EQ(std::string(greeting.begin(), greeting.end()), "RFB 003.008\n");
    transport->cancelTransport();
}

TEST(ReverseConnectionListener, CancelEndsTheWaitAtOnceFromAnyThread) {
    ReverseConnectionListener listener(0, "127.0.0.1", 4);
    auto waiting = std::async(std::launch::async, [&] { return acceptFailure(listener); });
    // The pause gives the waiting thread time to enter accept, so the cancel below interrupts a
    // real wait rather than one not yet begun.
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    // Cancelling from a separate thread and then again here checks that cancel may come from any
    // thread and that a repeated cancel does no harm.
    std::thread([&] { listener.cancel(); }).join();
    listener.cancel();
    EXPECT_EQ(waiting.get(), Kind::cancelled);
    // Less than one second from cancel to return shows the wait ends at once rather than at some
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The listening socket is closed once the wait has returned.
    EXPECT_TRUE(waitUntil([&] { return !canConnect(listener.port()); }, 2s));

    // A listener cancelled before accept is called must fail the later accept with cancelled too.
    ReverseConnectionListener early(0, "127.0.0.1", 4);
    early.cancel();
    EXPECT_EQ(acceptFailure(early), Kind::cancelled);
}

TEST(ReverseConnectionListener, APortInUseCannotBeBound) {
    ReverseConnectionListener first(0, "0.0.0.0", 4);
    try {
        // Binding the port the first listener already holds must throw from the constructor
        // itself.
        ReverseConnectionListener second(first.port(), "0.0.0.0", 4);
        FAIL() << "bound twice";
    } catch (const ReverseConnectionListener::Failure& failure) {
        EXPECT_EQ(failure.kind(), Kind::cannotBind);
        EXPECT_EQ(failure.port(), first.port());
        EXPECT_EQ(failure.errorNumber(), EADDRINUSE);
        EXPECT_EQ(std::string(failure.what()), "Could not listen on port " + std::to_string(first.port()) +
                                                   " (error " + std::to_string(EADDRINUSE) + ").");
    }
}

// The generic form names the kind and the errno. cannotBind with EACCES and a port instead gives a
// sentence about ports below 1024.
TEST(ReverseConnectionListener, FailureTexts) {
    using F = ReverseConnectionListener::Failure;
    EXPECT_STREQ(F::make(Kind::cannotListen, 98).what(), "cannotListen(errno: 98)");
    EXPECT_STREQ(F::make(Kind::acceptFailed, 24).what(), "acceptFailed(errno: 24)");
    EXPECT_STREQ(F::make(Kind::cancelled).what(), "cancelled");
    EXPECT_STREQ(F::make(Kind::cannotBind, EACCES, 80).what(),
                 "Not allowed to listen on port 80. This computer lets only the administrator listen on ports below "
                 "1024; choose a higher port.");
}
