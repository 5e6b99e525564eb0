// Clipboard sharing through a real VNCConnection against a scripted server, with a manual main
// queue and a counting clipboard installed as the platform's.
#include "Clipboard/VNCClipboardText.h"
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "support/CountingClipboard.h"
#include "support/Loopback.h"
#include "support/ManualMainQueue.h"
#include "support/RecordingDelegate.h"
#include "support/ServerScript.h"

#include <gtest/gtest.h>

#include <future>

using namespace testsupport;
using namespace testsupport::serverscript;
using namespace std::chrono_literals;

namespace {

std::vector<uint8_t> clientCutText(const std::string& text) {
    auto latin1 = clientCutTextBytes(text);
    return std::vector<uint8_t>{6, 0, 0, 0} + be32(uint32_t(latin1.size())) + latin1;
}

// Installs the fakes as the platform's main queue and clipboard for connections created meanwhile.
struct PlatformFixture : ::testing::Test {
    std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    PlatformFixture() {
        VNCMainQueue::setMain(mainQueue);
        VNCClipboard::setGeneral(clipboard);
    }
    ~PlatformFixture() override {
        if (connection) connection->disconnect();
        VNCMainQueue::setMain(nullptr);
        VNCClipboard::setGeneral(nullptr);
    }

    void connect(uint16_t port, bool sharesClipboard) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = port;
        settings.isClipboardRedirectionEnabled = sharesClipboard;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
        ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
    }
};

template <typename T>
bool arrives(std::future<T>& future) {
    return future.wait_for(10s) == std::future_status::ready;
}

}  // namespace

TEST_F(PlatformFixture, SharesTextBothWaysWithoutEchoes) {
    const std::string local = "Grüße\n— “x”…€";
    const std::vector<uint8_t> serverText = {'f', 'r', 'o', 'm', ' ', 0xE9};
    // An extended caps message with payload the engine does not use behind its size words.
    const std::vector<uint8_t> extended = std::vector<uint8_t>{3, 0, 0, 0} + be32(uint32_t(-(4 + 4 + 6))) +
                                          be32(0x01000001) + be32(1024) + std::vector<uint8_t>(6, 0xEE);
    std::promise<std::vector<uint8_t>> firstCutText, afterServerText, extendedRead, lastCutText;
    std::promise<void> sendSecond;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 8, 8);
        firstCutText.set_value(peer.receive(clientCutText(local).size()));
        peer.send(serverCutText(serverText));
        afterServerText.set_value(peer.receive(8));
        peer.send(extended);
        peer.send(std::vector<uint8_t>{0, 0, 0, 0});  // an empty update: its request shows the stream is in step
        extendedRead.set_value(peer.receive(10));
        sendSecond.get_future().wait();
        peer.send(serverCutText(bytes("second")));
        lastCutText.set_value(peer.receive(clientCutText("user again").size()));
    });
    clipboard->userCopies(local);
    connect(server.port(), true);

    mainQueue->runPending();  // the monitor starts once connected
    ASSERT_EQ(mainQueue->liveTimers().size(), 1u);
    mainQueue->advance(0.5s);
    auto first = firstCutText.get_future();
    ASSERT_TRUE(arrives(first));
    EXPECT_EQ(first.get(), clientCutText(local));

    ASSERT_TRUE(mainQueue->waitForWork());  // the server's text is written on the main queue
    mainQueue->runPending();
    EXPECT_EQ(clipboard->currentText(), "from é");
    mainQueue->advance(0.5s);  // the engine's own write is not sent back...
    connection->keyDown(VNCKeyCode::asciiCharacter('!'));
    auto next = afterServerText.get_future();
    ASSERT_TRUE(arrives(next));
    EXPECT_EQ(next.get(), keyEvent(true, '!'));  // ...so the key is the next thing the server sees

    auto request = extendedRead.get_future();
    ASSERT_TRUE(arrives(request));
    EXPECT_EQ(request.get()[0], 3);
    EXPECT_EQ(mainQueue->runPending(), 0u);  // the extended message left the clipboard alone
    EXPECT_EQ(clipboard->currentText(), "from é");

    sendSecond.set_value();
    ASSERT_TRUE(mainQueue->waitForWork());
    mainQueue->runPending();
    EXPECT_EQ(clipboard->currentText(), "second");
    EXPECT_EQ(clipboard->engineWrites, 2);
    clipboard->userCopies("user again");
    mainQueue->advance(0.5s);
    auto last = lastCutText.get_future();
    ASSERT_TRUE(arrives(last));
    EXPECT_EQ(last.get(), clientCutText("user again"));

    connection->disconnect();
    mainQueue->runPending();
    EXPECT_TRUE(mainQueue->liveTimers().empty());  // stopped on disconnecting
    EXPECT_FALSE(connection->clipboardMonitor()->isMonitoring());
}

TEST_F(PlatformFixture, WithSharingOffServerTextIsReadAndDropped) {
    std::promise<std::vector<uint8_t>> request, afterRequest;
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 8, 8);
        peer.send(serverCutText(bytes("not for you")));
        peer.send(std::vector<uint8_t>{0, 0, 0, 0});
        request.set_value(peer.receive(10));
        afterRequest.set_value(peer.receive(8));
    });
    clipboard->userCopies("local text");
    connect(server.port(), false);
    mainQueue->runPending();
    mainQueue->advance(2s);
    EXPECT_TRUE(mainQueue->liveTimers().empty());
    auto requestSeen = request.get_future();
    ASSERT_TRUE(arrives(requestSeen));
    EXPECT_EQ(requestSeen.get()[0], 3);  // the update was read: the text was consumed in full
    connection->keyDown(VNCKeyCode::asciiCharacter('k'));
    auto next = afterRequest.get_future();
    ASSERT_TRUE(arrives(next));
    EXPECT_EQ(next.get(), keyEvent(true, 'k'));  // and nothing of the local clipboard went out
    EXPECT_EQ(mainQueue->runPending(), 0u);
    EXPECT_EQ(clipboard->engineWrites, 0);
    EXPECT_EQ(clipboard->currentText(), "local text");
}

TEST_F(PlatformFixture, ADestroyedConnectionLeavesNoMonitorRunning) {
    LoopbackServer server([&](Peer& peer) {
        handshakeNone(peer, 8, 8);
        peer.receiveUntilClosed();
    });
    connect(server.port(), true);
    mainQueue->runPending();
    ASSERT_EQ(mainQueue->liveTimers().size(), 1u);
    std::weak_ptr<VNCClipboardMonitor> monitor = connection->clipboardMonitor();
    connection->disconnect();
    delegate->waitForEnd();
    connection.reset();
    // The loop threads may hold the connection a moment longer.
    for (int i = 0; i < 500 && !monitor.expired(); ++i) std::this_thread::sleep_for(10ms);
    mainQueue->runPending();
    EXPECT_TRUE(monitor.expired());
    EXPECT_TRUE(mainQueue->liveTimers().empty());
}
