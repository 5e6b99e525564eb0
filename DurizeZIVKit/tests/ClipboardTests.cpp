/*
 * Unit tests for the clipboard text path: turning local text into the Latin-1 bytes sent to the
 * server, parsing ServerCutText bodies in the plain and extended forms, the class-level record of
 * clipboard change counts the engine wrote itself, the polling monitor, and the serial main queue.
 * Parsing tests feed bytes through a scripted transport with one trailing sentinel byte, so the
 * count left unread shows exactly how much each read consumed. Monitor tests drive a manual main
 * queue whose advance() moves fake time and fires due timers. The engine-written record is shared
 * by every monitor, so counts recorded in one test stay visible to later tests in the same
 * process.
 */
#include "Clipboard/VNCClipboardMonitor.h"
#include "Clipboard/VNCClipboardText.h"
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCProtocol.h"
#include "Transport/TransportNetworkConnection.h"
#include "support/CountingClipboard.h"
#include "support/Loopback.h"
#include "support/ManualMainQueue.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <future>

using namespace testsupport;
using namespace std::chrono_literals;

// Each case pairs UTF-8 input with the expected wire bytes. "\n" becomes CR LF, and so do U+2028
// and U+2029. An existing "\r\n" stays one pair. Dashes, quotes and the ellipsis fold to ASCII.
// Code points up to U+00FF become their single byte. Anything else, including a lone invalid byte
// such as 0xFF, becomes exactly one '?'.
TEST(ClientCutTextBytes, ConvertsToLatin1) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"a\nb", {'a', 0x0D, 0x0A, 'b'}},
        {"a\r\nb", {'a', 0x0D, 0x0A, 'b'}},
        {"a\r", {'a', 0x0D, 0x0A}},
        {"a\n\n", {'a', 0x0D, 0x0A, 0x0D, 0x0A}},
        {"\r\r\n", {0x0D, 0x0D, 0x0A}},
        {"x\u2028y\u2029", {'x', 0x0D, 0x0A, 'y', 0x0D, 0x0A}},
        {"\u2010\u2011\u2012\u2013\u2014\u2015", {'-', '-', '-', '-', '-', '-'}},
        {"\u2018\u2019\u201A\u2039\u203A", {'\'', '\'', '\'', '\'', '\''}},
        {"\u201C\u201D\u201E", {'"', '"', '"'}},
        {"wait\u2026", {'w', 'a', 'i', 't', '.', '.', '.'}},
        {"é", {0xE9}},
        {"\u00A0ÿ\u0080", {0xA0, 0xFF, 0x80}},
        {"€", {'?'}},
        {"e\u0301", {'e', '?'}},  // a combining mark outside Latin-1 is one "?"
        {"😀", {'?'}},            // beyond the Basic Multilingual Plane, still one
        {"a\xFF" "b", {'a', '?', 'b'}},
        {"", {}},
    };
    // Streaming c.text gives the failing input in the message. The empty string is one of the
    // cases.
    for (const auto& c : cases) EXPECT_EQ(clientCutTextBytes(c.text), c.bytes) << c.text;
}

namespace {

// The result of one parse: the decoded message, every debug line the logger received, and how many
// scripted bytes were left unread.
struct Parsed {
    VNCProtocol::ServerCutText message;
    std::vector<std::string> debugLines;
    size_t unread = 0;
};

// Parses one ServerCutText body from `body` followed by one sentinel byte, in small pieces.
Parsed parse(const std::vector<uint8_t>& body) {
    // The sentinel 0xAB is never part of the message, so a correct read leaves exactly one byte
    // unread.
    auto transport = std::make_shared<ScriptedTransport>(body + std::vector<uint8_t>{0xAB}, 7);
    TransportNetworkConnection connection(transport);
    Parsed parsed;
    // Only the first callback, the debug sink, records anything. Enabling debug logging lets the
    // extended-message tests check which action was logged.
    VNCCustomLogger logger([&](const std::string& line) { parsed.debugLines.push_back(line); }, nullptr, nullptr,
                           nullptr);
    logger.isDebugLoggingEnabled = true;
    parsed.message = VNCProtocol::ServerCutText::read(connection, logger);
    // Read after parsing: 1 means the body was consumed exactly, more means the parser stopped
    // short.
    parsed.unread = transport->remaining();
    return parsed;
}

// Builds the bytes that follow the message type: three padding bytes, then the length as
// big-endian 32 bits. A negative length such as -8 is written as its two's-complement value
// 0xFFFFFFF8, which marks the extended form.
std::vector<uint8_t> header(int32_t length) { return std::vector<uint8_t>{0, 0, 0} + be32(uint32_t(length)); }

// Returns what() of any exception the parse throws. An empty string means the parse succeeded, so
// a test expecting an error fails with a readable mismatch.
std::string errorText(const std::vector<uint8_t>& body) {
    try {
        parse(body);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ServerCutText, TextIsLatin1CutAtTheFirstNul) {
    // The length 9 covers "caf", 0xE9, '\n', the NUL and "xyz". Text stops at the NUL, but all
    // nine bytes are still consumed.
    auto parsed = parse(header(9) + std::vector<uint8_t>{'c', 'a', 'f', 0xE9, '\n', 0, 'x', 'y', 'z'});
    EXPECT_EQ(parsed.message.text, "café\n");
    EXPECT_FALSE(parsed.message.extended);
    EXPECT_EQ(parsed.unread, 1u);
    // A zero length yields empty text with nothing further read.
    EXPECT_EQ(parse(header(0)).message.text, "");
}

TEST(ServerCutText, OverlongTextFailsBeforeItIsRead) {
    // 16777217 is 2^24 + 1. The 64 'x' bytes would be the start of the text.
    auto transport = std::make_shared<ScriptedTransport>(header(16777217) + std::vector<uint8_t>(64, 'x'));
    TransportNetworkConnection connection(transport);
    VNCCustomLogger logger(nullptr, nullptr, nullptr, nullptr);
    EXPECT_THROW(VNCProtocol::ServerCutText::read(connection, logger), VNCError);
    // All 64 bytes are still unread, so the length was refused before any text was read.
    EXPECT_EQ(transport->remaining(), 64u);
}

// A negative length means a flags word followed by length - 4 payload bytes. With caps, each set
// format bit in bits 0 to 14 adds one 4-byte size word. Bit 15 adds none, so 0x7FFF gives 15
// sizes, 60 bytes. Payload beyond the sizes, and the payload of every other action, is skipped.
TEST(ServerCutText, ExtendedFlagsWords) {
    using Action = VNCProtocol::ServerCutText::ExtendedServerCutText::Action;
    struct Case {
        uint32_t flags;
        size_t followingBytes;  // payload after the flags word
        const char* log;
        std::optional<uint32_t> format;  // the caps message's formats
    };
    const Case cases[] = {
        {Action::caps | 0x1 | 0x4, 8, "ExtendedServerCutText Caps", 0x5u},
        {Action::caps | 0x1 | 0x8000, 4, "ExtendedServerCutText Caps", 0x1u},  // bit 15 adds no size
        {Action::caps | 0x7FFF, 60, "ExtendedServerCutText Caps", 0x7FFFu},
        {Action::caps | Action::notify | 0x1, 4 + 100, "ExtendedServerCutText Caps", 0x1u},  // rest skipped
        {Action::request, 0, "ExtendedServerCutText Request", std::nullopt},
        {Action::peek, 0, "ExtendedServerCutText Peek", std::nullopt},
        {Action::notify, 0, "ExtendedServerCutText Notify", std::nullopt},
        {Action::provide, 20000, "ExtendedServerCutText Provide", std::nullopt},  // zlib data, skipped
    };
    for (const auto& c : cases) {
        // For example, followingBytes 8 gives length -12: the 4-byte flags word plus the two size
        // words.
        const int32_t length = -int32_t(4 + c.followingBytes);
        auto parsed = parse(header(length) + be32(c.flags) + std::vector<uint8_t>(c.followingBytes, 0x5A));
        EXPECT_EQ(parsed.debugLines, std::vector<std::string>{c.log}) << std::hex << c.flags;
        // Passing this for every action, including the 20000-byte provide, shows that skipped
        // payload is consumed in full.
        EXPECT_EQ(parsed.unread, 1u) << "the stream stays in step";
        ASSERT_TRUE(parsed.message.extended);
        EXPECT_EQ(parsed.message.text, "");
        // Only caps messages carry capabilities. Their format is the flags word's low bits, and
        // their action is the whole flags word.
        const auto& capabilities = parsed.message.extended->serverCapabilities;
        ASSERT_EQ(capabilities.has_value(), c.format.has_value());
        if (capabilities) {
            EXPECT_EQ(capabilities->format.rawValue, *c.format);
            EXPECT_EQ(capabilities->action.rawValue, c.flags);
        }
    }
}

TEST(ServerCutText, MalformedExtendedMessagesAreRefused) {
    const std::string invalid = "A Protocol error occurred. Invalid Data was retrieved.";
    struct Case {
        std::vector<uint8_t> body;
        std::string text;
    };
    // The first four bytes of each body decide the failure: an action field with two bits or none,
    // a length too short for the flags word, size words that overrun the payload, or INT32_MIN,
    // whose magnitude does not fit a positive int32.
    const Case cases[] = {
        {header(-8) + be32(0x18000001) + be32(0),  // two actions at once
         "A Protocol error occurred. An unexpected ExtendedServerCutText Action (402653185) was retrieved."},
        {header(-4) + be32(0), "A Protocol error occurred. An unexpected ExtendedServerCutText Action (0) was retrieved."},
        {header(-4) + be32(0x06000000),
         "A Protocol error occurred. An unexpected ExtendedServerCutText Action (100663296) was retrieved."},
        {header(-2) + std::vector<uint8_t>{0, 0}, invalid},                 // no room for the flags word
        {header(-8) + be32(0x01000003) + be32(0) + be32(0), invalid},       // sizes beyond the payload
        {header(INT32_MIN) + be32(0x04000000), invalid},
    };
    // The unexpected-action texts print the whole flags word in decimal, e.g. 0x18000001 appears
    // as 402653185.
    for (const auto& c : cases) EXPECT_EQ(errorText(c.body), c.text);
}

// The announced payload is INT32_MIN + 1, that is -(2^31 - 1), so the parser must skip data it
// never holds in memory. The scripted stream ends after 1000 bytes.
TEST(ServerCutText, HugeAnnouncedPayloadIsSkippedWithoutAllocatingIt) {
    // Announces nearly 2 GiB and then ends: the read fails on the closed stream, not on memory.
    EXPECT_EQ(errorText(header(INT32_MIN + 1) + be32(0x10000000) + std::vector<uint8_t>(1000, 0)),
              "The Connection was closed.");
}

// The record is class-level and shared with the monitor tests. The large base keeps these values
// clear of change counts that CountingClipboard produces in other tests.
TEST(EngineWrittenChangeCounts, KeepsTheEightMostRecent) {
    const int64_t base = 1'000'000'000;
    // Nine records into a record that keeps eight: only the oldest, base, is dropped.
    for (int64_t i = 0; i < 9; ++i) VNCClipboardMonitor::recordEngineWrittenChangeCount(base + i);
    EXPECT_FALSE(VNCClipboardMonitor::isEngineWrittenChangeCount(base));
    for (int64_t i = 1; i < 9; ++i) EXPECT_TRUE(VNCClipboardMonitor::isEngineWrittenChangeCount(base + i));
    EXPECT_EQ(VNCClipboardMonitor::engineWrittenChangeCounts().size(), 8u);
}

namespace {

// Records every text the monitor reports. The connected flag lets a test make the monitor's
// connection check fail.
class FakeMonitorDelegate final : public VNCClipboardMonitorDelegate {
public:
    bool connected = true;
    std::vector<std::string> texts;
    void clipboardMonitorDidChangeText(VNCClipboardMonitor&, const std::string& text) override { texts.push_back(text); }
    bool clipboardMonitorDelegateIsConnected() const override { return connected; }
};

// Each test gets a fresh fake queue, clipboard and monitor. The monitor polls every 0.5 s with a
// 0.15 s timer tolerance, which the first test reads back from the live timer.
struct MonitorFixture : ::testing::Test {
    std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
    std::shared_ptr<FakeMonitorDelegate> delegate = std::make_shared<FakeMonitorDelegate>();
    std::shared_ptr<VNCClipboardMonitor> monitor = VNCClipboardMonitor::create(clipboard, 0.5s, 0.15s, mainQueue);

    MonitorFixture() { monitor->setDelegate(delegate); }
    // Starting takes effect only once the main queue runs the posted work, so start() drains it.
    // Without that, no timer would exist yet.
    void start() {
        monitor->startMonitoring();
        mainQueue->runPending();
    }
};

}  // namespace

// The first tick reports text already on the clipboard. Later ticks compare the change count first
// and only read the text when it moved.
TEST_F(MonitorFixture, SendsTheTextOnTheClipboardAtTheFirstTickThenOnlyChanges) {
    clipboard->userCopies("already there");
    start();
    ASSERT_TRUE(monitor->isMonitoring());
    ASSERT_EQ(mainQueue->liveTimers().size(), 1u);
    EXPECT_DOUBLE_EQ(mainQueue->liveTimers()[0]->interval.count(), 0.5);
    EXPECT_DOUBLE_EQ(mainQueue->liveTimers()[0]->tolerance.count(), 0.15);

    mainQueue->advance(0.49s);
    EXPECT_TRUE(delegate->texts.empty());
    mainQueue->advance(0.01s);
    EXPECT_EQ(delegate->texts, std::vector<std::string>{"already there"});

    const int readsBefore = clipboard->textReads;
    // Four ticks pass with no change count change, so textReads must stay the same.
    mainQueue->advance(2s);  // four ticks without a change read no text
    EXPECT_EQ(clipboard->textReads, readsBefore);
    EXPECT_EQ(delegate->texts.size(), 1u);

    clipboard->userCopies("copied later");
    mainQueue->advance(0.5s);
    EXPECT_EQ(delegate->texts, (std::vector<std::string>{"already there", "copied later"}));
}

// Skips three kinds of change: ticks with no text, a write whose change count was recorded as the
// engine's own, and a change to non-text content. A later user copy of text is still reported.
TEST_F(MonitorFixture, LeavesOutTheEnginesOwnWritesAndNonText) {
    start();
    mainQueue->advance(0.5s);  // the first tick: the clipboard holds no text
    EXPECT_TRUE(delegate->texts.empty());

    clipboard->setText("from the server");
    // Recording the count right after the write marks that change as the engine's, so the next
    // tick skips it.
    VNCClipboardMonitor::recordEngineWrittenChangeCount(clipboard->changeCount());
    mainQueue->advance(0.5s);
    EXPECT_TRUE(delegate->texts.empty());

    clipboard->userCopies(std::nullopt);  // an image, say
    mainQueue->advance(0.5s);
    EXPECT_TRUE(delegate->texts.empty());

    clipboard->userCopies("mine");
    mainQueue->advance(0.5s);
    EXPECT_EQ(delegate->texts, std::vector<std::string>{"mine"});
}

// Starting while disconnected creates no timer at all. Once running, each tick checks the
// connection state and the delegate again, and the change is held until a tick finds both.
TEST_F(MonitorFixture, PollsOnlyWhileConnectedAndWithADelegate) {
    clipboard->userCopies("text");
    delegate->connected = false;
    start();
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_TRUE(mainQueue->liveTimers().empty());

    delegate->connected = true;
    start();
    delegate->connected = false;
    // The tick sees the disconnected state and skips sending. It must not swallow the change,
    // because the text still arrives once both conditions hold again.
    mainQueue->advance(0.5s);  // the tick checks the status itself
    EXPECT_TRUE(delegate->texts.empty());
    delegate->connected = true;
    // With no delegate the tick has no one to report to. The pending change survives for the tick
    // after the delegate comes back.
    monitor->setDelegate({});
    mainQueue->advance(0.5s);
    EXPECT_TRUE(delegate->texts.empty());
    monitor->setDelegate(delegate);
    mainQueue->advance(0.5s);
    EXPECT_EQ(delegate->texts, std::vector<std::string>{"text"});
}

// Covers starting twice, stopping, restarting after the clipboard changed while stopped, and
// releasing the monitor while its timer is live.
TEST_F(MonitorFixture, StopAndRestart) {
    clipboard->userCopies("text");
    start();
    start();  // a second start replaces the timer
    EXPECT_EQ(mainQueue->liveTimers().size(), 1u);
    mainQueue->advance(0.5s);
    EXPECT_EQ(delegate->texts.size(), 1u);

    monitor->stopMonitoring();
    mainQueue->runPending();
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_TRUE(mainQueue->liveTimers().empty());
    clipboard->userCopies("while stopped");
    mainQueue->advance(2s);
    EXPECT_EQ(delegate->texts.size(), 1u);

    // Restarting forgets the last change count seen, so the first tick reports the current text
    // even though it changed while stopped.
    start();  // the current text counts as new again
    mainQueue->advance(0.5s);
    EXPECT_EQ(delegate->texts, (std::vector<std::string>{"text", "while stopped"}));

    // Releasing the only reference must invalidate the timer. Otherwise the manual queue would
    // keep a timer for a monitor that is gone.
    monitor.reset();  // a monitor that goes away takes its timer with it
    EXPECT_TRUE(mainQueue->liveTimers().empty());
}

// Uses a real serial queue on its own thread. Promises with a 5 s limit stop the test from hanging
// if work never runs.
TEST(SerialMainQueue, RunsWorkInOrderAndRepeatsTimersUntilInvalidated) {
    VNCSerialMainQueue queue("com.durizeziv.test-main");
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> ranAll;
    for (int i = 0; i < 3; ++i) {
        queue.async([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            if (i == 2) ranAll.set_value();
        });
    }
    ASSERT_EQ(ranAll.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{true};
    std::promise<void> thrice;
    // Fires every 10 ms with 5 ms tolerance. Each call checks that it runs on the queue, and the
    // third call invalidates the timer from inside its own callback.
    auto timer = queue.scheduleRepeatingTimer(0.01s, 0.005s, [&](VNCTimer& t) {
        onQueue = onQueue && queue.isCurrent();
        if (++fired == 3) {
            t.invalidate();
            thrice.set_value();
        }
    });
    ASSERT_EQ(thrice.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(onQueue);
    // Anything after the invalidation would run before this.
    std::promise<void> drained;
    queue.async([&] { drained.set_value(); });
    drained.get_future().wait();
    // About three more intervals pass, so any firing after invalidation would raise the count
    // above 3.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired, 3);
}
