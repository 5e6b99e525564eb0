#include "DecoderTestSupport.h"

#include "Encodings/HextileEncoding.h"

namespace {

constexpr uint8_t raw = HextileEncoding::raw;
constexpr uint8_t backgroundSpecified = HextileEncoding::backgroundSpecified;
constexpr uint8_t foregroundSpecified = HextileEncoding::foregroundSpecified;
constexpr uint8_t anySubrects = HextileEncoding::anySubrects;
constexpr uint8_t subrectsColoured = HextileEncoding::subrectsColoured;

uint8_t xy(unsigned x, unsigned y) { return static_cast<uint8_t>(x << 4 | y); }
uint8_t wh(unsigned w, unsigned h) { return static_cast<uint8_t>((w - 1) << 4 | (h - 1)); }

class HextileDeliveryTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HextileDeliveryTest, TilesRunLeftToRightThenTopToBottomWithRemainders) {
    DecoderHarness h(24, 20, 20);
    HextileEncoding decoder;
    const std::vector<VNCRegion> tiles{VNCRegion(0, 0, 16, 16), VNCRegion(16, 0, 4, 16), VNCRegion(0, 16, 16, 4),
                                       VNCRegion(16, 16, 4, 4)};
    Bytes script;
    for (size_t i = 0; i < tiles.size(); ++i) {
        script.u8(raw).repeat(size_t(tiles[i].width()) * tiles[i].height(), pixel24(uint8_t(10 * (i + 1)), 0, 0));
    }
    h.run(decoder, VNCRegion(0, 0, 20, 20), script.data, GetParam());

    for (size_t i = 0; i < tiles.size(); ++i) EXPECT_TRUE(h.regionIs(tiles[i], argb(uint8_t(10 * (i + 1)), 0, 0)));
    // The rectangle is reported once, at its end.
    EXPECT_EQ(h.delegate.regions, std::vector<VNCRegion>{VNCRegion(0, 0, 20, 20)});
    EXPECT_EQ(h.transport->remaining(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WholeOrByteByByte, HextileDeliveryTest, ::testing::Values(SIZE_MAX, 1));

TEST(HextileEncoding, BackgroundCarriesOverToTheNextTile) {
    DecoderHarness h(24, 32, 16);
    HextileEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 32, 16), Bytes().u8(backgroundSpecified).append(pixel24(255, 0, 0)).u8(0).data);
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 0, 32, 16), argb(255, 0, 0)));
    EXPECT_EQ(h.delegate.regions, std::vector<VNCRegion>{VNCRegion(0, 0, 32, 16)});
}

class HextileDepthTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(HextileDepthTest, ForegroundAndColouredSubRectangles) {
    const uint8_t depth = GetParam();
    const auto background = depthColour(depth, 1, 1, 1);
    const auto foreground = depthColour(depth, 3, 3, 0);
    const auto coloured = depthColour(depth, 0, 2, 3);
    DecoderHarness h(depth, 48, 16);
    HextileEncoding decoder;
    Bytes script;
    // Tile 1: background, foreground, two plain sub-rectangles (one in the far corner).
    script.u8(backgroundSpecified | foregroundSpecified | anySubrects).append(background.wire).append(foreground.wire);
    script.u8(2).u8(xy(1, 2)).u8(wh(3, 1)).u8(xy(15, 15)).u8(wh(1, 1));
    // Tile 2: one coloured sub-rectangle; it must not become the foreground.
    script.u8(anySubrects | subrectsColoured).u8(1).append(coloured.wire).u8(xy(0, 0)).u8(wh(16, 16));
    // Tile 3: one plain sub-rectangle, painted with tile 1's foreground.
    script.u8(anySubrects).u8(1).u8(xy(2, 2)).u8(wh(2, 2));
    h.run(decoder, VNCRegion(0, 0, 48, 16), script.data);

    EXPECT_TRUE(h.regionIs(VNCRegion(1, 2, 3, 1), foreground.expected));
    EXPECT_EQ(h.pixel(15, 15), foreground.expected);
    EXPECT_EQ(h.pixel(0, 0), background.expected);
    EXPECT_EQ(h.pixel(4, 2), background.expected);
    EXPECT_TRUE(h.regionIs(VNCRegion(16, 0, 16, 16), coloured.expected));
    EXPECT_TRUE(h.regionIs(VNCRegion(34, 2, 2, 2), foreground.expected));
    EXPECT_EQ(h.pixel(32, 0), background.expected);
    EXPECT_EQ(h.transport->remaining(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ColourDepths, HextileDepthTest, ::testing::Values(8, 16, 24));

TEST(HextileEncoding, PlainSubRectangleBeforeAnyForegroundIsSkipped) {
    DecoderHarness h(24, 16, 16);
    HextileEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 16, 16),
          Bytes().u8(backgroundSpecified | anySubrects).append(pixel24(1, 2, 3)).u8(1).u8(xy(0, 0)).u8(wh(4, 4)).data);
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 0, 16, 16), argb(1, 2, 3)));
}

TEST(HextileEncoding, TileBeforeAnyBackgroundKeepsItsPixelsUnderItsSubRectangles) {
    DecoderHarness h(24, 16, 16);
    h.framebuffer->fillRegionConverted(VNCRegion(0, 0, 16, 16), argb(50, 50, 50));
    HextileEncoding decoder;
    h.run(
        decoder, VNCRegion(0, 0, 16, 16),
        Bytes().u8(foregroundSpecified | anySubrects).append(pixel24(200, 0, 0)).u8(1).u8(xy(4, 4)).u8(wh(2, 2)).data);
    EXPECT_TRUE(h.regionIs(VNCRegion(4, 4, 2, 2), argb(200, 0, 0)));
    EXPECT_EQ(h.pixel(0, 0), argb(50, 50, 50));
    EXPECT_EQ(h.pixel(6, 6), argb(50, 50, 50));
}

TEST(HextileEncoding, SubRectangleReachingPastItsTileIsCheckedOnlyAgainstTheFramebuffer) {
    DecoderHarness h(24, 32, 16);
    HextileEncoding decoder;
    Bytes script;
    script.u8(backgroundSpecified | foregroundSpecified | anySubrects)
        .append(pixel24(0, 0, 9))
        .append(pixel24(9, 0, 0));
    script.u8(1).u8(xy(14, 0)).u8(wh(4, 1));
    h.run(decoder, VNCRegion(0, 0, 16, 16), script.data);
    EXPECT_TRUE(h.regionIs(VNCRegion(14, 0, 4, 1), argb(9, 0, 0)));
    EXPECT_EQ(h.pixel(13, 0), argb(0, 0, 9));
    EXPECT_EQ(h.pixel(18, 0), 0u);
}

TEST(HextileEncoding, ShortRawTileFailsAndKeepsEarlierTiles) {
    DecoderHarness h(24, 32, 16);
    HextileEncoding decoder;
    Bytes script;
    script.u8(backgroundSpecified).append(pixel24(7, 7, 7)).u8(raw).repeat(10, pixel24(1, 1, 1));
    const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 32, 16), script.data);
    EXPECT_TRUE(error.isConnection(VNCConnectionError::Kind::closed));
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 0, 16, 16), argb(7, 7, 7)));
    EXPECT_TRUE(h.delegate.regions.empty());
}

}  // namespace
