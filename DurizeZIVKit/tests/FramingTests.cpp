#include "Transport/TransportNetworkConnection.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct Framing {
    std::shared_ptr<ScriptedTransport> transport;
    TransportNetworkConnection connection;
    explicit Framing(std::vector<uint8_t> bytes, size_t chunk = SIZE_MAX)
        : transport(std::make_shared<ScriptedTransport>(std::move(bytes), chunk)), connection(transport) {}
};

bool failsWith(VNCProtocolError::Kind kind, const std::function<void()>& f) {
    try {
        f();
    } catch (const VNCError& e) {
        return e.isProtocol(kind);
    }
    return false;
}

}  // namespace

TEST(Framing, ZeroLengthReadTouchesNothing) {
    Framing f({});
    EXPECT_TRUE(f.connection.read(0).empty());
    EXPECT_TRUE(f.connection.readString(0, VNCStringEncoding::utf8).empty());
    EXPECT_TRUE(f.transport->reads.empty());
}

TEST(Framing, ExactReadAsksOnlyForWhatRemains) {
    std::string version = "RFB 003.008\n";
    Framing f(std::vector<uint8_t>(version.begin(), version.end()), 1);
    auto bytes = f.connection.read(12);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), version);
    ASSERT_EQ(f.transport->reads.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(f.transport->reads[i].minimumLength, 1u);
        EXPECT_EQ(f.transport->reads[i].maximumLength, 12 - i);
    }
}

TEST(Framing, IntegersAreBigEndian) {
    Framing f({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}, 1);
    EXPECT_EQ(f.connection.readUInt16(), 0x1234);
    EXPECT_EQ(f.connection.readUInt16(), 0x5678);
    EXPECT_EQ(f.connection.readInt32(), -2);
    EXPECT_FALSE(f.connection.readBool());
}

TEST(Framing, EmptyTransportReadIsInvalidData) {
    Framing f({1, 2, 3});
    f.transport->returnEmptyRead = true;
    EXPECT_TRUE(failsWith(VNCProtocolError::Kind::invalidData, [&] { f.connection.read(3); }));
}

TEST(Framing, LengthPrefixedStringsAreBounded) {
    std::vector<uint8_t> ok = {0x00, 0x01, 0x00, 0x00};
    ok.resize(4 + 65536, 'a');
    Framing accepted(ok);
    EXPECT_EQ(accepted.connection.readLengthPrefixedString(VNCStringEncoding::utf8).size(), 65536u);

    Framing refused({0x00, 0x01, 0x00, 0x01, 'a', 'b'});
    EXPECT_TRUE(failsWith(VNCProtocolError::Kind::invalidData,
                          [&] { refused.connection.readLengthPrefixedString(VNCStringEncoding::utf8); }));
    EXPECT_EQ(refused.transport->remaining(), 2u);  // none of the text was read

    Framing huge({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(failsWith(VNCProtocolError::Kind::invalidData,
                          [&] { huge.connection.readLengthPrefixedString(VNCStringEncoding::utf8); }));
}

TEST(Framing, TextEndsAtNulAndMustDecode) {
    Framing nul({'a', 'b', 'c', 0, 'd', 'e', 'f'});
    EXPECT_EQ(nul.connection.readString(7, VNCStringEncoding::utf8), "abc");

    Framing invalid({0xC3, 0x28});
    EXPECT_TRUE(failsWith(VNCProtocolError::Kind::invalidData,
                          [&] { invalid.connection.readString(2, VNCStringEncoding::utf8); }));

    Framing latin1({'c', 'a', 'f', 0xE9});
    EXPECT_EQ(latin1.connection.readString(4, VNCStringEncoding::latin1), "caf\xC3\xA9");
}

TEST(Framing, ReplacedTransportTakesOverReadsAndHandler) {
    Framing f({1});
    int calls = 0;
    f.connection.setStatusUpdateHandler([&](const NetworkConnectionStatus&) { ++calls; });
    auto next = std::make_shared<ScriptedTransport>(std::vector<uint8_t>{9});
    auto old = f.transport;
    f.connection.replaceTransport(next);
    EXPECT_FALSE(old->handler);
    ASSERT_TRUE(next->handler);
    next->handler(VNCTransportState::ready());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.connection.readUInt8(), 9);
}
