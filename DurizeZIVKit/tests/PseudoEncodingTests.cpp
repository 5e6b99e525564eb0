#include "DecoderTestSupport.h"

#include "Encodings/CursorEncoding.h"
#include "Encodings/DesktopNameEncoding.h"
#include "Encodings/DesktopSizeEncoding.h"

namespace {

TEST(CursorEncoding, EmptySizeDeliversTheEmptyCursorWithoutReading) {
    DecoderHarness h(24, 4, 4);
    CursorEncoding decoder;
    h.run(decoder, VNCRegion(3, 3, 0, 5), {1, 2, 3});
    ASSERT_EQ(h.delegate.cursors.size(), 1u);
    EXPECT_EQ(h.delegate.cursors[0], VNCCursor::empty());
    EXPECT_EQ(h.transport->consumed(), 0u);
}

TEST(CursorEncoding, MaskBitsBecomeAlphaAndColoursAreKept) {
    DecoderHarness h(24, 4, 4);
    CursorEncoding decoder;
    Bytes script;
    for (int i = 0; i < 20; ++i) script.append(pixel24(uint8_t(i), 100, 200));  // 10 × 2 = 80 pixel bytes
    script.u8(0xFF).u8(0xC0).u8(0x80).u8(0x40);  // row 0 all opaque; row 1 columns 0 and 9
    h.run(decoder, VNCRegion(4, 1, 10, 2), script.data);
    EXPECT_EQ(h.transport->remaining(), 0u);

    ASSERT_EQ(h.delegate.cursors.size(), 1u);
    const VNCCursor& cursor = *h.delegate.cursors[0];
    EXPECT_FALSE(cursor.isEmpty);
    EXPECT_EQ(cursor.size, (VNCSize{10, 2}));
    EXPECT_EQ(cursor.hotspot, (VNCPoint{4, 1}));
    EXPECT_EQ(cursor.bytesPerRow, 40);
    ASSERT_EQ(cursor.imageData.size(), 80u);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(cursor.imageData[x * 4 + 3], 255) << x;
    for (int x = 0; x < 10; ++x) EXPECT_EQ(cursor.imageData[40 + x * 4 + 3], x == 0 || x == 9 ? 255 : 0) << x;
    // A transparent pixel keeps its colour: red, green, blue of pixel 15.
    EXPECT_EQ(std::vector<uint8_t>(cursor.imageData.begin() + 60, cursor.imageData.begin() + 63),
              (std::vector<uint8_t>{15, 100, 200}));
    EXPECT_TRUE(h.delegate.regions.empty());  // the framebuffer's pixels are not touched
}

TEST(CursorEncoding, AllTransparentMaskIsTheEmptyCursor) {
    DecoderHarness h(16, 4, 4);
    CursorEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 2, 2), Bytes().repeat(4, pixel16(31, 0, 0)).u8(0).u8(0).data);
    ASSERT_EQ(h.delegate.cursors.size(), 1u);
    EXPECT_EQ(h.delegate.cursors[0], VNCCursor::empty());
}

TEST(CursorEncoding, DepthEightTakesColoursFromTheColourMap) {
    DecoderHarness h(8, 4, 4);
    h.framebuffer->setColourMapEntries(5, {{0x1200, 0x3400, 0x5600}});
    CursorEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 1, 1), {5, 0x80});
    ASSERT_EQ(h.delegate.cursors.size(), 1u);
    EXPECT_EQ(h.delegate.cursors[0]->imageData, (std::vector<uint8_t>{0x12, 0x34, 0x56, 255}));
}

TEST(CursorEncoding, MoreThanFourMebibytesFailsWithoutReading) {
    DecoderHarness h(24, 4, 4);
    CursorEncoding decoder;
    // 1024 × 1024 × 4 pixel bytes alone are 4 MiB; the mask passes the limit.
    EXPECT_TRUE(
        h.runFailing(decoder, VNCRegion(0, 0, 1024, 1024), {0}).isProtocol(VNCProtocolError::Kind::invalidData));
    EXPECT_EQ(h.transport->consumed(), 0u);
}

TEST(DesktopNameEncoding, ReadsANameOnlyFromAnAllZeroRectangle) {
    DecoderHarness h(24, 4, 4);
    DesktopNameEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 0, 0), Bytes().u32(6).u8('D').u8('e').u8('s').u8(0xC3).u8(0xA9).u8('k').data);
    EXPECT_EQ(h.delegate.names, std::vector<std::string>{"Des\xC3\xA9k"});
    // Not UTF-8: read as Latin-1, with its control characters replaced.
    h.run(decoder, VNCRegion(0, 0, 0, 0), Bytes().u32(4).u8('D').u8(0xE9).u8(0x1B).u8('k').data);
    EXPECT_EQ(h.delegate.names.back(), "D\xC3\xA9\uFFFDk");

    const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 1, 0), Bytes().u32(1).u8('x').data);
    ASSERT_TRUE(error.isProtocol(VNCProtocolError::Kind::frameDecode));
    EXPECT_EQ(error.protocolError()->value, -307);
    EXPECT_EQ(h.transport->consumed(), 0u);
}

TEST(DesktopSizeEncoding, ReportsTheNewSizeWithOneScreen) {
    DecoderHarness h(24, 4, 4);
    DesktopSizeEncoding decoder;
    h.run(decoder, VNCRegion(0, 0, 4, 4), {});
    // Same size, but screen id 0 differs from the default screen id 1.
    ASSERT_EQ(h.delegate.sizes.size(), 1u);
    EXPECT_EQ(h.delegate.sizes[0].first, (VNCSize{4, 4}));
    EXPECT_EQ(h.delegate.sizes[0].second, (std::vector<VNCScreen>{VNCScreen{0, VNCRegion(0, 0, 4, 4)}}));
}

TEST(ExtendedDesktopSizeEncoding, ReadsScreensInServerOrder) {
    DecoderHarness h(24, 4, 4);
    ExtendedDesktopSizeEncoding decoder;
    Bytes script;
    script.u8(2).u8(0).u8(0).u8(0);
    script.u32(7).u16(0).u16(0).u16(640).u16(480).u32(0);
    script.u32(3).u16(640).u16(0).u16(800).u16(600).u32(0xFFFFFFFF);
    h.run(decoder, VNCRegion(1, 2, 1440, 600), script.data, 1);
    EXPECT_EQ(h.transport->remaining(), 0u);
    ASSERT_EQ(h.delegate.sizes.size(), 1u);
    EXPECT_EQ(h.delegate.sizes[0].first, (VNCSize{1440, 600}));
    EXPECT_EQ(h.delegate.sizes[0].second, (std::vector<VNCScreen>{VNCScreen{7, VNCRegion(0, 0, 640, 480)},
                                                                  VNCScreen{3, VNCRegion(640, 0, 800, 600)}}));
}

}  // namespace
