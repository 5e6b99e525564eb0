#include "Routes/RepeaterPreamble.h"

#include <gtest/gtest.h>

namespace {

using Kind = RepeaterPreamble::Failure::Kind;

RepeaterPreamble::Failure failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RepeaterPreamble::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no RepeaterPreamble::Failure";
    return RepeaterPreamble::Failure::simple(Kind::identifierEmpty);
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(RepeaterPreamble, BuildsTheTwoBlocks) {
    auto id = RepeaterPreamble::identifierBuffer("1234");
    ASSERT_EQ(id.size(), 250u);
    EXPECT_EQ(std::vector<uint8_t>(id.begin(), id.begin() + 7), bytes("ID:1234"));
    EXPECT_TRUE(std::all_of(id.begin() + 7, id.end(), [](uint8_t b) { return b == 0; }));

    auto target = RepeaterPreamble::reply(RepeaterPreamble::Target{"10.0.0.5", 5900});
    ASSERT_EQ(target.size(), 250u);
    EXPECT_EQ(std::vector<uint8_t>(target.begin(), target.begin() + 13), bytes("10.0.0.5:5900"));
    EXPECT_TRUE(std::all_of(target.begin() + 13, target.end(), [](uint8_t b) { return b == 0; }));

    EXPECT_EQ(RepeaterPreamble::reply(RepeaterPreamble::Identifier{"1234"}), id);
}

TEST(RepeaterPreamble, AnIdentifierOf246CharactersIsTheLongestThatFits) {
    auto longest = RepeaterPreamble::identifierBuffer(std::string(246, 'x'));
    EXPECT_EQ(longest.back(), 0);
    EXPECT_EQ(longest[248], 'x');

    auto failure = failureOf([] { RepeaterPreamble::identifierBuffer(std::string(247, 'x')); });
    EXPECT_EQ(failure.kind(), Kind::identifierTooLong);
    EXPECT_EQ(failure.length(), 250u);
    EXPECT_EQ(failure.maximum(), 249u);
    EXPECT_STREQ(failure.what(), "That repeater ID is 250 characters and the limit is 249.");

    auto longHost = failureOf([] { RepeaterPreamble::targetBuffer(std::string(245, 'h'), 5900); });
    EXPECT_EQ(longHost.kind(), Kind::identifierTooLong);
    EXPECT_EQ(longHost.length(), 250u);
}

TEST(RepeaterPreamble, RefusesWhatTheBlockCannotCarry) {
    struct Case {
        std::function<void()> build;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {[] { RepeaterPreamble::identifierBuffer(""); }, Kind::identifierEmpty},
        {[] { RepeaterPreamble::identifierBuffer("caf\xC3\xA9"); }, Kind::identifierNotPrintableASCII},
        {[] { RepeaterPreamble::identifierBuffer("a\tb"); }, Kind::identifierNotPrintableASCII},
        {[] { RepeaterPreamble::targetBuffer("", 5900); }, Kind::targetHostEmpty},
        {[] { RepeaterPreamble::targetBuffer("host", 0); }, Kind::targetPortInvalid},
        {[] { RepeaterPreamble::targetBuffer("host:5900", 5900); }, Kind::targetHostContainsColon},
        {[] { RepeaterPreamble::targetBuffer("::1", 5900); }, Kind::targetHostContainsColon},
        // The printable check comes before the colon check.
        {[] { RepeaterPreamble::targetBuffer("h\xC3\xB6st:1", 5900); }, Kind::targetHostNotPrintableASCII},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(failureOf(cases[i].build).kind(), cases[i].kind) << i;

    EXPECT_STREQ(failureOf(cases[4].build).what(), "0 is not a port a repeater can connect to.");
    EXPECT_EQ(failureOf(cases[4].build).description(), "Port 0 is not a destination.");
    EXPECT_STREQ(failureOf(cases[5].build).what(),
                 "Put the target’s port in the Port field rather than after a colon in the address.");
}

TEST(RepeaterPreamble, TellsARepeaterFromAServer) {
    const std::vector<uint8_t> repeater(RepeaterPreamble::banner.begin(), RepeaterPreamble::banner.end());
    EXPECT_TRUE(RepeaterPreamble::isRepeaterBanner(repeater));
    EXPECT_TRUE(RepeaterPreamble::isRepeaterBanner(bytes("XXXX000.000?")));  // only the version field counts
    EXPECT_FALSE(RepeaterPreamble::isRepeaterBanner(bytes("RFB 003.008\n")));

    EXPECT_EQ(RepeaterPreamble::versionField(bytes("RFB 003.008\n")), "003.008");
    EXPECT_EQ(RepeaterPreamble::versionField(bytes("RFB 3.8")), "RFB 3.8");
    EXPECT_EQ(RepeaterPreamble::versionField(std::vector<uint8_t>{'R', 'F', 'B', ' ', 0xFF, '0', '3', 0xE2, 0x82, '0', '8', '\n'}),
              "\xEF\xBF\xBD" "03\xEF\xBF\xBD" "08");

    auto malformed = failureOf([] { RepeaterPreamble::isRepeaterBanner(bytes("RFB 003.008")); });
    EXPECT_EQ(malformed.kind(), Kind::malformedProtocolVersion);
    EXPECT_EQ(malformed.length(), 11u);
    EXPECT_STREQ(malformed.what(),
                 "The repeater sent 11 bytes where a 12-byte version was expected. It may not be a VNC repeater.");
}

TEST(RepeaterPreamble, NotARepeaterTexts) {
    const auto failure = RepeaterPreamble::Failure::notARepeater("003.008");
    EXPECT_STREQ(failure.what(),
                 "That address answered like a VNC server rather than a repeater, so the connection was stopped before "
                 "a password was sent. If you meant to reach the server directly, change the connection from Repeater "
                 "to Direct. (It announced version 003.008; a repeater announces 000.000.)");
    EXPECT_EQ(failure.description(),
              "Expected a repeater, but the peer announced RFB version “003.008”. That is a VNC server answering "
              "directly — check the repeater’s host and port.");
}
