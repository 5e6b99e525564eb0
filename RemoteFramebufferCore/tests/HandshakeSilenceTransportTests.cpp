#include "Routes/DescriptorTransport.h"
#include "Routes/HandshakeSilenceTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct WatchedPair {
    int peer = -1;
    std::shared_ptr<DescriptorTransport> inner;
    std::shared_ptr<HandshakeSilenceTransport> watched;

    explicit WatchedPair(double timeout) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        inner = std::make_shared<DescriptorTransport>(fds[0]);
        watched = std::make_shared<HandshakeSilenceTransport>(inner, timeout);
    }
    ~WatchedPair() {
        watched->cancelTransport();  // ends a read the watchdog left behind
        ::close(peer);
    }
};

}  // namespace

TEST(HandshakeSilenceTransport, ASilentPeerFailsTheFirstReadAfterTheTimeout) {
    WatchedPair pair(0.3);
    uint8_t buffer[12];
    const auto started = Clock::now();
    try {
        pair.watched->readTransport(12, 12, buffer);
        FAIL() << "the read should have failed";
    } catch (const HandshakeSilenceTransport::Failure& failure) {
        EXPECT_DOUBLE_EQ(failure.seconds(), 0.3);
    }
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // The transport is not cancelled by the watchdog.
    EXPECT_TRUE(pair.watched->isTransportReady());
}

TEST(HandshakeSilenceTransport, TheTextGivesWholeSeconds) {
    EXPECT_STREQ(HandshakeSilenceTransport::Failure::silent(20.0).what(),
                 "The server accepted the connection but did not start the VNC handshake within 20 seconds. Through a "
                 "repeater this usually means nothing is serving that ID.");
    EXPECT_NE(std::string(HandshakeSilenceTransport::Failure::silent(20.9).what()).find("within 20 seconds"),
              std::string::npos);
}

TEST(HandshakeSilenceTransport, OnceAByteHasArrivedReadsPassStraightThrough) {
    WatchedPair pair(0.2);
    ASSERT_EQ(::send(pair.peer, "R", 1, 0), 1);
    uint8_t byte = 0;
    ASSERT_EQ(pair.watched->readTransport(1, 1, &byte), 1u);
    EXPECT_EQ(byte, 'R');

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::send(pair.peer, "FB", 2, 0);
    });
    uint8_t two[2] = {};
    EXPECT_EQ(pair.watched->readTransport(2, 2, two), 2u);  // longer than the timeout, and no failure
    late.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "FB");
}

TEST(HandshakeSilenceTransport, EachReadBeforeTheFirstSuccessGetsItsOwnDeadlineAndErrorsPassThrough) {
    WatchedPair pair(0.2);
    uint8_t buffer[4];
    EXPECT_THROW(pair.watched->readTransport(4, 4, buffer), HandshakeSilenceTransport::Failure);

    // A second read gets a fresh deadline; the peer answers in time. The bytes go to the read left
    // behind by the first deadline or to this one; either way no stale buffer is written.
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(pair.peer, "abcdabcd", 8, 0);
    });
    const size_t count = pair.watched->readTransport(4, 4, buffer);
    answer.join();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
}

TEST(HandshakeSilenceTransport, AWrappedFailureIsThrownUnchanged) {
    WatchedPair pair(5.0);
    ::shutdown(pair.peer, SHUT_WR);
    uint8_t buffer[4];
    try {
        pair.watched->readTransport(4, 4, buffer);
        FAIL();
    } catch (const DescriptorTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), DescriptorTransport::Failure::Kind::closed);
    }
}
