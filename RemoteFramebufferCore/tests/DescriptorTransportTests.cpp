/*
 * Tests DescriptorTransport on one end of a Unix socket pair, with the test writing to or closing
 * the other end. A hook that the transport calls with the descriptor before each system call
 * counts those calls. The tests check that small reads share one receive, that a read returns
 * between its minimum and maximum, and how a closed peer shows up on reads and on writes. They
 * also check that cancel wakes a blocked read and closes the descriptor only once no call is
 * running, and that start reports ready through a queue.
 */
#include "Routes/DescriptorTransport.h"
#include "Support/VNCDispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// local goes to the transport, and the destructor leaves it alone; only peer is closed here.
struct SocketPair {
    int local = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        local = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        if (peer >= 0) ::close(peer);
    }
    // An ASSERT here ends only this helper, not the test that called it.
    void send(std::string_view bytes) const { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // peer is set to -1 so the destructor does not close it a second time.
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

// sockets is declared before transport, so local exists when the transport is built. The counter
// sits behind a shared_ptr because the hook holds its own reference to it.
struct CountingTransport {
    SocketPair sockets;
    std::shared_ptr<std::atomic<int>> syscalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<DescriptorTransport> transport = std::make_shared<DescriptorTransport>(
        sockets.local, [calls = syscalls](int32_t) { calls->fetch_add(1); });
};

// Returns the Failure the operation throws. If nothing is thrown, it records a test failure and
// returns closed() so the caller still gets a value.
template <typename F>
DescriptorTransport::Failure failureOf(F&& operation) {
    try {
        operation();
    } catch (const DescriptorTransport::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no DescriptorTransport::Failure";
    return DescriptorTransport::Failure::closed();
}

// fcntl with F_GETFD fails on a descriptor that is not open.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

// A read with minimum 0 and an empty write return at once and never reach the hook.
TEST(DescriptorTransport, EmptyReadsAndWritesMakeNoSystemCall) {
    CountingTransport t;
    uint8_t byte = 0;
    EXPECT_EQ(t.transport->readTransport(0, 1, &byte), 0u);
    t.transport->writeTransport({});
    EXPECT_EQ(t.syscalls->load(), 0);
}

// The first receive takes all 12 sent bytes into the transport's buffer, so the other eleven
// one-byte reads make no system call.
TEST(DescriptorTransport, SmallReadsAreServedFromOneReceive) {
    CountingTransport t;
    t.sockets.send("RFB 003.008\n");
    std::string version;
    for (int i = 0; i < 12; ++i) {
        uint8_t byte = 0;
        ASSERT_EQ(t.transport->readTransport(1, 1, &byte), 1u);
        version.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(version, "RFB 003.008\n");
    EXPECT_EQ(t.syscalls->load(), 1);
}

// Only 3 bytes arrive at first, so a read with minimum 5 must wait for the second send 50ms later.
// It may then return anywhere from 5 to 8 bytes.
TEST(DescriptorTransport, AReadReturnsBetweenItsMinimumAndMaximum) {
    CountingTransport t;
    std::thread writer([&] {
        t.sockets.send("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t.sockets.send("defghij");
    });
    uint8_t buffer[8] = {};
    const size_t count = t.transport->readTransport(5, 8, buffer);
    writer.join();
    EXPECT_GE(count, 5u);
    EXPECT_LE(count, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), std::string("abcdefgh").substr(0, count));
    // What was received beyond this read is kept for the next one.
    uint8_t rest[16] = {};
    // Asks for at least the bytes still unread out of the 10 sent. For example, after a read of 8
    // it needs 2 more and gets "ij".
    const size_t more = t.transport->readTransport(10 - count, 16, rest);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), more), std::string("abcdefghij").substr(count));
}

TEST(DescriptorTransport, LargeReadsArriveWhole) {
    CountingTransport t;
    // The i * 7 pattern means lost, repeated or reordered bytes change the comparison.
    std::vector<uint8_t> sent(300 * 1024);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
    std::thread writer([&] {
        size_t off = 0;
        while (off < sent.size()) {
            auto n = ::send(t.sockets.peer, sent.data() + off, sent.size() - off, 0);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
    });
    std::vector<uint8_t> received(sent.size());
    size_t got = 0;
    while (got < received.size()) got += t.transport->readTransport(1, received.size() - got, received.data() + got);
    writer.join();
    EXPECT_EQ(received, sent);
}

// End of stream after some bytes reports truncated with the counts received and expected. With no
// bytes at all it reports closed.
TEST(DescriptorTransport, PeerClosingGivesTruncatedOrClosed) {
    {
        CountingTransport t;
        t.sockets.send("RFB");
        t.sockets.closePeer();
        uint8_t buffer[12];
        auto failure = failureOf([&] { t.transport->readTransport(12, 12, buffer); });
        EXPECT_EQ(failure.kind(), DescriptorTransport::Failure::Kind::truncated);
        EXPECT_EQ(failure.received(), 3u);
        EXPECT_EQ(failure.expected(), 12u);
        EXPECT_STREQ(failure.what(), "The connection ended part-way through a message — 3 bytes of an expected 12.");
    }
    {
        CountingTransport t;
        t.sockets.closePeer();
        uint8_t buffer[12];
        auto failure = failureOf([&] { t.transport->readTransport(12, 12, buffer); });
        EXPECT_EQ(failure.kind(), DescriptorTransport::Failure::Kind::closed);
        EXPECT_STREQ(failure.what(), "The connection was closed.");
    }
}

// Sending to a closed peer can raise SIGPIPE, whose default action ends the process. The test
// reaching its checks shows the write failed with EPIPE instead. The loop keeps writing in case a
// write is accepted first.
TEST(DescriptorTransport, WritingToAGonePeerFailsWithoutASignal) {
    CountingTransport t;
    t.sockets.closePeer();
    const std::vector<uint8_t> bytes(1024, 1);
    auto failure = failureOf([&] {
        for (int i = 0; i < 64; ++i) t.transport->writeTransport(bytes);
    });
    EXPECT_EQ(failure.kind(), DescriptorTransport::Failure::Kind::io);
    EXPECT_EQ(failure.errorNumber(), EPIPE);
    EXPECT_EQ(std::string(failure.what()), "The connection failed (error " + std::to_string(EPIPE) + ").");
}

// Two cancels produce one cancelled report. Afterwards the transport is not ready and its socket
// and descriptor are closed.
TEST(DescriptorTransport, CancelWakesABlockedReadAndClosesTheDescriptorAfterIt) {
    CountingTransport t;
    const int fd = t.sockets.local;
    std::atomic<int> cancelledReports{0};
    t.transport->setTransportStateHandler([&](const VNCTransportState& state) {
        if (state.kind == VNCTransportState::Kind::cancelled) cancelledReports.fetch_add(1);
    });
    EXPECT_TRUE(t.transport->isTransportReady());

    auto read = std::async(std::launch::async, [&] {
        uint8_t buffer[4];
        return failureOf([&] { t.transport->readTransport(4, 4, buffer); });
    });
    while (t.syscalls->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block in recv

    t.transport->cancelTransport();
    t.transport->cancelTransport();
    const auto failure = read.get();
    EXPECT_EQ(failure.kind(), DescriptorTransport::Failure::Kind::closed);
    EXPECT_EQ(cancelledReports.load(), 1);
    EXPECT_FALSE(t.transport->isTransportReady());
    EXPECT_EQ(t.transport->transportState().kind, VNCTransportState::Kind::cancelled);
    EXPECT_TRUE(t.transport->socket()->isClosed());
    EXPECT_FALSE(isOpenDescriptor(fd));

    // After cancel, reads and writes fail at once without touching the socket.
    const int before = t.syscalls->load();
    uint8_t byte;
    EXPECT_EQ(failureOf([&] { t.transport->readTransport(1, 1, &byte); }).kind(),
              DescriptorTransport::Failure::Kind::closed);
    const uint8_t one = 1;
    EXPECT_EQ(failureOf([&] { t.transport->writeTransport({&one, 1}); }).kind(),
              DescriptorTransport::Failure::Kind::closed);
    EXPECT_EQ(t.syscalls->load(), before);
}

// The hook cancels on another thread and waits for it, so cancel has returned while the receive is
// still pending. The descriptor is still open inside the hook and is closed only after the read
// fails.
TEST(DescriptorTransport, TheDescriptorIsNeverClosedUnderARunningCall) {
    // Cancel from inside the hook: the recv has been entered but not yet made.
    SocketPair sockets;
    const int fd = sockets.local;
    std::shared_ptr<DescriptorTransport> transport;
    std::atomic<bool> openDuringCall{false};
    // transport is captured by reference and assigned before any read runs the hook.
    transport = std::make_shared<DescriptorTransport>(fd, [&](int32_t descriptor) {
        std::thread([&] { transport->cancelTransport(); }).join();
        openDuringCall = isOpenDescriptor(descriptor);
    });
    uint8_t byte;
    EXPECT_THROW(transport->readTransport(1, 1, &byte), DescriptorTransport::Failure);
    EXPECT_TRUE(openDuringCall.load());
    EXPECT_FALSE(isOpenDescriptor(fd));
}

// The ready state arrives through the handler on the given queue. The handler is cleared
// afterwards so that no later report reaches the promise, which could be set only once.
TEST(DescriptorTransport, StartReportsReadyOnTheGivenQueue) {
    CountingTransport t;
    std::promise<VNCTransportState::Kind> reported;
    t.transport->setTransportStateHandler([&](const VNCTransportState& state) { reported.set_value(state.kind); });
    auto queue = std::make_shared<VNCDispatchQueue>("test.descriptor-start");
    t.transport->startTransport(queue);
    EXPECT_EQ(reported.get_future().get(), VNCTransportState::Kind::ready);
    t.transport->setTransportStateHandler(nullptr);
}
