#include "DecoderTestSupport.h"

#include "Encodings/RREEncoding.h"

#include <algorithm>

namespace {

class RREDepthTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RREDepthTest, PaintsBackgroundThenSubRectanglesRelativeToTheRectangle) {
    const uint8_t depth = GetParam();
    const auto background = depthColour(depth, 1, 1, 1);
    const auto red = depthColour(depth, 3, 0, 0);
    const auto blue = depthColour(depth, 0, 0, 3);
    const VNCRegion rectangle(1, 1, 6, 6);

    for (const auto& [type, debug] : {std::pair{RREEncoding::rre, false}, std::pair{RREEncoding::coRRE, false},
                                      std::pair{RREEncoding::rre, true}, std::pair{RREEncoding::coRRE, true}}) {
        SCOPED_TRACE(testing::Message() << type << (debug ? " with debug logging" : ""));
        const bool compact = type == RREEncoding::coRRE;
        auto geometry = [&](Bytes& b, unsigned x, unsigned y, unsigned w, unsigned h) -> Bytes& {
            return compact ? b.u8(x).u8(y).u8(w).u8(h) : b.u16(x).u16(y).u16(w).u16(h);
        };
        Bytes script;
        script.u32(2).append(background.wire);
        geometry(script.append(red.wire), 0, 0, 2, 1);
        geometry(script.append(blue.wire), 4, 5, 2, 1);

        DecoderHarness h(depth, 8, 8);
        h.logger->isDebugLoggingEnabled = debug;
        RREEncoding decoder(type);
        h.run(decoder, rectangle, script.data);
        const bool logged = std::find(h.logger->debugs.begin(), h.logger->debugs.end(),
                                      "Receiving RRE Encoding Sub Rectangles 2/2") != h.logger->debugs.end();
        EXPECT_EQ(logged, debug);

        EXPECT_EQ(h.transport->remaining(), 0u);  // 4 or 8 bytes of geometry per sub-rectangle
        EXPECT_TRUE(h.regionIs(VNCRegion(1, 1, 2, 1), red.expected));
        EXPECT_TRUE(h.regionIs(VNCRegion(5, 6, 2, 1), blue.expected));
        EXPECT_TRUE(h.regionIs(VNCRegion(1, 2, 6, 4), background.expected));
        EXPECT_EQ(h.pixel(3, 1), background.expected);
        EXPECT_EQ(h.pixel(0, 0), 0u);  // outside the rectangle: never written
        EXPECT_EQ(h.delegate.regions, std::vector<VNCRegion>{rectangle});
    }
}

INSTANTIATE_TEST_SUITE_P(ColourDepths, RREDepthTest, ::testing::Values(8, 16, 24));

TEST(RREEncoding, ZeroSubRectanglesIsOneFillAndOneReport) {
    DecoderHarness h(24, 4, 4);
    RREEncoding decoder(RREEncoding::rre);
    h.run(decoder, VNCRegion(0, 0, 4, 4), Bytes().u32(0).append(pixel24(9, 8, 7)).data, 1);
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 0, 4, 4), argb(9, 8, 7)));
    EXPECT_EQ(h.delegate.regions.size(), 1u);
    EXPECT_EQ(h.transport->remaining(), 0u);
}

TEST(RREEncoding, SubRectangleOutsideTheFramebufferIsLoggedAndSkipped) {
    DecoderHarness h(24, 8, 8);
    RREEncoding decoder(RREEncoding::rre);
    Bytes script;
    script.u32(2).append(pixel24(0, 0, 0));
    script.append(pixel24(255, 0, 0)).u16(6).u16(0).u16(4).u16(1);  // passes the right edge
    script.append(pixel24(0, 255, 0)).u16(0).u16(7).u16(8).u16(1);
    h.run(decoder, VNCRegion(0, 0, 8, 8), script.data);
    EXPECT_EQ(h.logger->errors, std::vector<std::string>{"Invalid region: x: 6, y: 0; width: 4, height: 1"});
    EXPECT_EQ(h.pixel(6, 0), argb(0, 0, 0));
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 7, 8, 1), argb(0, 255, 0)));
}

TEST(RREEncoding, SubRectanglePastTheSixteenBitRangeDoesNotWrapAround) {
    DecoderHarness h(24, 65535, 1);
    RREEncoding decoder(RREEncoding::rre);
    Bytes script;
    script.u32(1).append(pixel24(0, 0, 0)).append(pixel24(255, 255, 255)).u16(10).u16(0).u16(1).u16(1);
    h.run(decoder, VNCRegion(65530, 0, 5, 1), script.data);
    EXPECT_EQ(h.logger->errors, std::vector<std::string>{"Invalid region: x: 65540, y: 0; width: 1, height: 1"});
    EXPECT_EQ(h.pixel(4, 0), 0u);  // 65540 mod 65536
}

}  // namespace
