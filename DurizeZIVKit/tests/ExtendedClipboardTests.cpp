// The extended clipboard: its messages byte by byte, the bounds of a provided text, and the
// exchange of a connection with a scripted server.
#include "Clipboard/VNCClipboardText.h"
#include "Connection/VNCConnection.h"
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Protocol/ExtendedClipboard.h"
#include "Transport/TransportNetworkConnection.h"
#include "support/CountingClipboard.h"
#include "support/Loopback.h"
#include "support/ManualMainQueue.h"
#include "support/RecordingDelegate.h"
#include "support/ScriptedTransport.h"
#include "support/ServerScript.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>

using namespace testsupport;
using namespace testsupport::serverscript;
using namespace std::chrono_literals;
namespace Extended = VNCExtendedClipboard;

namespace {

// Cyrillic, CJK and emoji text over two line feeds, so the tests cover multi-byte UTF-8 and the LF
// to CRLF conversion together.
const std::string worldText = "Привет, мир\n你好，世界\n😀🎉 ok";

// One-shot zlib compression at level 9, a complete stream per call; compressBound sizes the buffer
// for the worst case, and the result is trimmed to the length compress2 reports.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& plain) {
    uLongf length = compressBound(uLong(plain.size()));
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, plain.data(), uLong(plain.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

// `expected` is only the output capacity: uncompress shrinks `length` to what it produced, and
// output larger than the capacity makes the EXPECT fail.
std::vector<uint8_t> inflate(std::span<const uint8_t> compressed, size_t expected) {
    std::vector<uint8_t> out(expected);
    uLongf length = expected;
    EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), uLong(compressed.size())), Z_OK);
    out.resize(length);
    return out;
}

// A ClientCutText header: type 6 and three padding bytes.
std::vector<uint8_t> cutHeader() { return {6, 0, 0, 0}; }
// "café" in Latin-1, with é as the single byte 0xE9.
std::vector<uint8_t> latin1Cafe() { return {'c', 'a', 'f', 0xE9}; }

// A ServerCutText (type byte included) whose payload is `flags` and then `rest`.
std::vector<uint8_t> serverExtended(uint32_t flags, const std::vector<uint8_t>& rest = {}) {
    // The length field holds the negated payload size (4 flag bytes plus `rest`), which marks the
    // extended form; with an empty `rest` it is be32(0xFFFFFFFC).
    return std::vector<uint8_t>{3, 0, 0, 0} + be32(uint32_t(-int32_t(4 + rest.size()))) + be32(flags) + rest;
}

std::vector<uint8_t> providePayload(const std::string& wireText) {
    // The text preceded by its 4-byte big-endian length, all in one zlib stream; callers pass the
    // wire form, with CRLF and a NUL where a test needs them.
    return deflate(be32(uint32_t(wireText.size())) + bytes(wireText));
}

// Parses the ServerCutText body (after the type byte) in 5-byte pieces.
VNCProtocol::ServerCutText parse(const std::vector<uint8_t>& message, size_t limit, size_t* unread = nullptr) {
    // Skips the type byte and appends a 0xAB sentinel; a remainder of exactly 1 then proves the
    // reader consumed the whole message, and a delivery cap of 5 forces partial reads.
    auto transport = std::make_shared<ScriptedTransport>(
        std::vector<uint8_t>(message.begin() + 1, message.end()) + std::vector<uint8_t>{0xAB}, 5);
    TransportNetworkConnection connection(transport);
    // A logger built with null callbacks.
    VNCCustomLogger logger(nullptr, nullptr, nullptr, nullptr);
    auto parsed = VNCProtocol::ServerCutText::read(connection, logger, limit);
    if (unread) *unread = transport->remaining();
    return parsed;
}

}  // namespace

TEST(ExtendedClipboardMessages, ClientMessagesLayout) {
    // The caps message carries its flags and then one size entry, here 20 MiB.
    EXPECT_EQ(Extended::capsMessage().data,
              cutHeader() + be32(uint32_t(-8)) + be32(0x1F000001) + be32(20 * 1024 * 1024));
    EXPECT_EQ(Extended::flagsMessage(Extended::actionNotify | Extended::formatText).data,
              cutHeader() + be32(uint32_t(-4)) + be32(0x08000001));

    const auto provide = Extended::provideTextMessage("a\nb\r\nc").data;
    ASSERT_GT(provide.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(provide.begin(), provide.begin() + 4), (std::vector<uint8_t>{6, 0, 0, 0}));
    // Reassembles the big-endian length field; negated, it must equal the bytes after the 8-byte
    // header.
    const uint32_t length = uint32_t(provide[4]) << 24 | provide[5] << 16 | provide[6] << 8 | provide[7];
    EXPECT_EQ(-int32_t(length), int32_t(provide.size() - 8));
    EXPECT_EQ(std::vector<uint8_t>(provide.begin() + 8, provide.begin() + 12), be32(0x10000001));
    // The lone LF gains a CR, the existing CRLF stays as it is, and a NUL ends the text.
    const std::string wire = std::string("a\r\nb\r\nc") + '\0';
    // The compressed data begins after the 12 bytes of header, length and flags; 64 bytes leaves
    // room for this short text.
    EXPECT_EQ(inflate(std::span(provide).subspan(12), 64), be32(uint32_t(wire.size())) + bytes(wire));
}

TEST(ExtendedClipboardMessages, ProvidedTextArrivesAsUTF8WithLineFeeds) {
    std::string wire = worldText;
    // Puts a CR before each LF and steps 2 past the insertion: for "a\nb" the LF is found at 1,
    // the text becomes "a\r\nb", and the search resumes at 3.
    for (size_t at = 0; (at = wire.find('\n', at)) != std::string::npos; at += 2) wire.insert(at, "\r");
    wire += '\0';
    // Everything after the NUL must be dropped by the parser.
    wire += "ignored after the NUL";
    // Another format (HTML) after the text is left unread by the inflater but leaves the stream.
    const std::string html = "<b>x</b>";
    const auto payload = deflate(be32(uint32_t(wire.size())) + bytes(wire) + be32(uint32_t(html.size())) + bytes(html));
    size_t unread = 0;
    // The extra 0x4 flag announces the second format that follows the text in the payload.
    const auto parsed = parse(serverExtended(Extended::actionProvide | Extended::formatText | 0x4, payload), 4096, &unread);
    ASSERT_TRUE(parsed.extended && parsed.extended->text);
    EXPECT_EQ(*parsed.extended->text, worldText);
    // Only the sentinel is left, so the unread HTML did not leave the message half-consumed.
    EXPECT_EQ(unread, 1u);

    // Each of the two set bits in 0x5 brings one size entry, and the entries are kept in order.
    const auto caps = parse(serverExtended(Extended::actionCaps | 0x5, be32(1000) + be32(77)), 4096);
    ASSERT_TRUE(caps.extended && caps.extended->serverCapabilities);
    EXPECT_EQ(caps.extended->serverCapabilities->maximumSizes, (std::vector<uint32_t>{1000, 77}));
    const auto notify = parse(serverExtended(Extended::actionNotify | Extended::formatText), 4096);
    ASSERT_TRUE(notify.extended);
    EXPECT_EQ(notify.extended->flags, Extended::actionNotify | Extended::formatText);
    // A notify carries flags only, with no text.
    EXPECT_FALSE(notify.extended->text);
}

// Every case parses with a limit of 1024, so `kib` sits exactly at the bound.
TEST(ExtendedClipboardMessages, ProvidedTextIsBounded) {
    const std::string invalid = "A Protocol error occurred. Invalid Data was retrieved.";
    const uint32_t provideText = Extended::actionProvide | Extended::formatText;
    const std::string kib(1024, 'k');
    auto truncated = providePayload(kib);
    // Halving the compressed stream cuts it off in the middle of the data.
    truncated.resize(truncated.size() / 2);
    // A bomb: 64 MiB of zeros announced as 64 MiB, far past the limit, in about 64 KiB.
    std::vector<uint8_t> zeros(64 << 20, 0);
    const auto bomb = deflate(be32(uint32_t(zeros.size())) + zeros);
    // Releases the 64 MiB buffer once it is compressed.
    zeros = {};
    // The same bomb announcing a small text: inflating stops once that text is in.
    std::vector<uint8_t> quiet(64 << 20, 'z');
    // The announced length of 10 lets parsing succeed: inflating stops after those 10 bytes rather
    // than expanding the 64 MiB behind them.
    auto lying = deflate(be32(10) + quiet);
    quiet = {};
    struct Case {
        std::vector<uint8_t> message;
        std::string error;  // empty: parsed
    };
    const Case cases[] = {
        {serverExtended(provideText, providePayload(kib)), ""},                  // exactly the limit
        {serverExtended(provideText, providePayload(kib + "!")), invalid},        // one byte more
        {serverExtended(provideText, bomb), invalid},
        {serverExtended(provideText, lying), ""},
        {serverExtended(provideText, truncated), invalid},
        {serverExtended(provideText, std::vector<uint8_t>(40, 0x5A)), invalid},  // not zlib
        {serverExtended(provideText), invalid},                                  // no payload at all
    };
    // A successful parse must also leave only the sentinel; a failure's message must match the
    // case's expected error, and `&c - cases` prints the case index.
    for (const auto& c : cases) {
        std::string error;
        size_t unread = 0;
        try {
            parse(c.message, 1024, &unread);
            EXPECT_EQ(unread, 1u) << "the stream stays in step";
        } catch (const VNCError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << &c - cases;
    }
}

namespace {

// What a server reads after ServerInit with the extension on, returning the advertised list.
std::vector<uint8_t> readUpToFirstRequest(Peer& peer) {
    // An 8x8 desktop named "script" behind security type None.
    greetWithSecurityNone(peer, 8, 8, "script");
    const auto setup = receiveSetup(peer);
    // The 10 bytes that follow the setup are read off as the client's first request.
    peer.receive(10);
    return encodingsIn(setup);
}

bool advertises(const std::vector<uint8_t>& list, uint32_t encoding) {
    // Compares each aligned 4-byte entry with the big-endian encoding number.
    for (size_t i = 0; i + 4 <= list.size(); i += 4) {
        if (std::vector<uint8_t>(list.begin() + long(i), list.begin() + long(i) + 4) == be32(encoding)) return true;
    }
    return false;
}

struct ExtendedFixture : ::testing::Test {
    std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    // Installs the manual queue and counting clipboard as the process-wide ones; the destructor
    // disconnects first and then clears both.
    ExtendedFixture() {
        VNCMainQueue::setMain(mainQueue);
        VNCClipboard::setGeneral(clipboard);
    }
    ~ExtendedFixture() override {
        if (connection) connection->disconnect();
        VNCMainQueue::setMain(nullptr);
        VNCClipboard::setGeneral(nullptr);
    }

    // Blocks until the delegate has seen the connected status, failing the test otherwise.
    void connect(uint16_t port, bool sharesClipboard, bool extended) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = port;
        settings.isClipboardRedirectionEnabled = sharesClipboard;
        settings.isExtendedClipboardEnabled = extended;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
        ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); }));
    }
};

template <typename T>
T take(std::promise<T>& promise) {
    // Waits at most 10 s; on a timeout it records a failure and returns a default T, so the test
    // goes on instead of hanging.
    auto future = promise.get_future();
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the server saw nothing in time";
        return T{};
    }
    return future.get();
}

}  // namespace

TEST_F(ExtendedFixture, AdvertisedOnlyWithBothSwitchesOn) {
    // Only the first combination, with sharing and the extension both on, should list the
    // encoding.
    for (const auto& [sharing, extended, expected] : {std::tuple{true, true, true}, std::tuple{false, true, false},
                                                      std::tuple{true, false, false}}) {
        std::promise<std::vector<uint8_t>> list;
        LoopbackServer server([&](Peer& peer) {
            list.set_value(readUpToFirstRequest(peer));
            peer.receiveUntilClosed();
        });
        connect(server.port(), sharing, extended);
        EXPECT_EQ(advertises(take(list), 0xC0A1E5CE), expected) << sharing << extended;
        // Disconnects and replaces the connection and delegate so that each combination starts
        // fresh.
        connection->disconnect();
        delegate->waitForEnd();
        connection.reset();
        delegate = std::make_shared<RecordingDelegate>();
    }
}

TEST_F(ExtendedFixture, TextTravelsBothWaysThroughNotifyRequestAndProvide) {
    std::promise<std::vector<uint8_t>> caps, request, notify, provide;
    std::promise<void> serverMayRequest;
    // The server walks through the exchange in order: caps, notify, then provide toward the
    // client, then a request once the test allows it, reading each client reply in turn.
    LoopbackServer server([&](Peer& peer) {
        readUpToFirstRequest(peer);
        peer.send(serverExtended(Extended::actionCaps | 0x1F000000 | Extended::formatText, be32(1 << 20)));
        caps.set_value(peer.receive(Extended::capsMessage().data.size()));
        peer.send(serverExtended(Extended::actionNotify | Extended::formatText));
        request.set_value(peer.receive(12));
        std::string wire = "Привет\r\n你好 😀";
        wire += '\0';
        peer.send(serverExtended(Extended::actionProvide | Extended::formatText, providePayload(wire)));
        notify.set_value(peer.receive(12));
        // Holds the request back until the test has taken the client's notify.
        serverMayRequest.get_future().wait_for(10s);
        peer.send(serverExtended(Extended::actionRequest | Extended::formatText));
        auto head = peer.receive(8);
        // Negating the length field gives the size of the provide payload to read.
        const uint32_t length = uint32_t(-int32_t(uint32_t(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7]));
        provide.set_value(peer.receive(length));
        peer.receiveUntilClosed();
    });
    connect(server.port(), true, true);
    EXPECT_EQ(take(caps), Extended::capsMessage().data);
    EXPECT_EQ(take(request), cutHeader() + be32(uint32_t(-4)) + be32(0x02000001));

    // Connecting queued the monitor's start too: run the queue until the text is written.
    const std::string fromServer = "Привет\n你好 😀";
    // Pumps the main queue for up to 100 rounds of 100 ms until the server's text, with CRLF
    // turned back into LF and the NUL removed, reaches the clipboard.
    for (int i = 0; i < 100 && clipboard->currentText() != fromServer; ++i) {
        mainQueue->waitForWork(100ms);
        mainQueue->runPending();
    }
    EXPECT_EQ(clipboard->currentText(), fromServer);

    clipboard->userCopies(worldText);
    mainQueue->advance(0.5s);  // the monitor's tick: the engine's own write before it is not announced
    EXPECT_EQ(take(notify), cutHeader() + be32(uint32_t(-4)) + be32(0x08000001));
    serverMayRequest.set_value();
    const auto provided = take(provide);
    ASSERT_GT(provided.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(provided.begin(), provided.begin() + 4), be32(0x10000001));
    std::string wire = worldText;
    for (size_t at = 0; (at = wire.find('\n', at)) != std::string::npos; at += 2) wire.insert(at, "\r");
    wire += '\0';
    EXPECT_EQ(inflate(std::span(provided).subspan(4), 4096), be32(uint32_t(wire.size())) + bytes(wire));
    // Only the server's text was written by the engine; the user's copy does not count.
    EXPECT_EQ(clipboard->engineWrites, 1);
    connection->disconnect();  // ends the server's last read before the server is destroyed
}

TEST_F(ExtendedFixture, ServersWithoutTheExtensionGetLatin1) {
    std::promise<std::vector<uint8_t>> cut;
    LoopbackServer server([&](Peer& peer) {
        readUpToFirstRequest(peer);
        // Expects the 8-byte header, the 4-byte length and the four Latin-1 bytes of "café".
        cut.set_value(peer.receive(8 + 4));
        peer.receiveUntilClosed();
    });
    // Copied before connecting, so the text is already present when the monitor starts; the server
    // never sends caps, so the client falls back to the plain Latin-1 message.
    clipboard->userCopies("café");
    connect(server.port(), true, true);
    mainQueue->runPending();
    mainQueue->advance(0.5s);
    EXPECT_EQ(take(cut), cutHeader() + be32(4) + latin1Cafe());
    connection->disconnect();
}
