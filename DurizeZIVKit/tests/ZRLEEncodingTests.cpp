/*
 * Tests the ZRLE decoder by building tile streams in the test, deflating them with a Deflater and
 * framing each with a four-byte length, then feeding them through a DecoderHarness at 24-bit
 * depth. The checks cover 64-pixel tiling with edge remainders, one zlib stream kept across
 * rectangles, each subencoding family, run lengths built from summed bytes, and error kinds with
 * their values. They also cover the payload length bound and rejection of other depths before any
 * byte is read.
 */
#include "DecoderTestSupport.h"

#include "Encodings/ZRLEEncoding.h"

namespace {

// A CPIXEL of the depth-24 format: blue, green, red.
std::vector<uint8_t> cpixel(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red}; }

// The caller's Deflater keeps its stream between calls, so payloads built in turn from one
// Deflater continue a single zlib stream that the decoder must also keep.
std::vector<uint8_t> payload(Deflater& deflater, const std::vector<uint8_t>& tiles) {
    const auto compressed = deflater.deflate(tiles);
    return Bytes().u32(static_cast<uint32_t>(compressed.size())).append(compressed).data;
}

// The parameter is the delivery chunk size passed to h.run: SIZE_MAX hands over the payload at
// once, 1 a byte at a time.
class ZRLEDeliveryTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ZRLEDeliveryTest, TilesOf64WithRemaindersAndStreamKeptAcrossRectangles) {
    DecoderHarness h(24, 100, 140);
    ZRLEEncoding decoder;
    Deflater deflater;
    // Tiles run left to right, then top to bottom; a 100 × 70 rectangle splits into widths 64 + 36
    // and heights 64 + 6.
    const std::vector<VNCRegion> tiles{VNCRegion(0, 0, 64, 64), VNCRegion(64, 0, 36, 64), VNCRegion(0, 64, 64, 6),
                                       VNCRegion(64, 64, 36, 6)};
    for (int rectangle = 0; rectangle < 2; ++rectangle) {
        Bytes data;
        // Subencoding 1 with one CPIXEL paints the whole tile; red tells tiles apart, e.g.
        // rectangle 1, tile 3 gets red 103.
        for (size_t i = 0; i < tiles.size(); ++i) data.u8(1).append(cpixel(uint8_t(rectangle * 100 + i), 2, 3));
        // The second rectangle sits at y = 70 and its payload continues the first one's compressed
        // stream.
        h.run(decoder, VNCRegion(0, uint16_t(rectangle * 70), 100, 70), payload(deflater, data.data), GetParam());
        // Nothing left unread shows the decoder took exactly the length-prefixed payload.
        EXPECT_EQ(h.transport->remaining(), 0u);
    }
    for (int rectangle = 0; rectangle < 2; ++rectangle) {
        for (size_t i = 0; i < tiles.size(); ++i) {
            const VNCRegion tile(tiles[i].x(), uint16_t(tiles[i].y() + rectangle * 70), tiles[i].width(),
                                 tiles[i].height());
            EXPECT_TRUE(h.regionIs(tile, argb(uint8_t(rectangle * 100 + i), 2, 3))) << tile.description();
        }
    }
    // The delegate gets one region per rectangle, not one per tile.
    EXPECT_EQ(h.delegate.regions, (std::vector<VNCRegion>{VNCRegion(0, 0, 100, 70), VNCRegion(0, 70, 100, 70)}));
}

INSTANTIATE_TEST_SUITE_P(WholeOrByteByByte, ZRLEDeliveryTest, ::testing::Values(SIZE_MAX, 1));

TEST(ZRLEEncoding, RawAndPackedPaletteTiles) {
    DecoderHarness h(24, 10, 2);
    ZRLEEncoding decoder;
    Deflater deflater;
    Bytes data;
    // A 3 × 2 raw tile.
    data.u8(0);
    // Subencoding 0 is followed by width × height CPIXELs in row order, matching the i % 3, i / 3
    // check below.
    for (uint8_t i = 0; i < 6; ++i) data.append(cpixel(i, 10, 20));
    h.run(decoder, VNCRegion(0, 0, 3, 2), payload(deflater, data.data));
    for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(h.pixel(i % 3, i / 3), argb(i, 10, 20));

    // Palette of 2, width 3: one byte per row, its top three bits.
    data = Bytes();
    // One bit per pixel, most significant first, and each row starts a new byte: 101 gives white,
    // black, white and 010 the reverse; the low padding bits are ignored even when set.
    data.u8(2).append(cpixel(0, 0, 0)).append(cpixel(255, 255, 255)).u8(0b10111111).u8(0b01000000);
    h.run(decoder, VNCRegion(3, 0, 3, 2), payload(deflater, data.data));
    EXPECT_EQ(h.pixel(3, 0), argb(255, 255, 255));
    EXPECT_EQ(h.pixel(4, 0), argb(0, 0, 0));
    EXPECT_EQ(h.pixel(5, 0), argb(255, 255, 255));
    EXPECT_EQ(h.pixel(3, 1), argb(0, 0, 0));
    EXPECT_EQ(h.pixel(4, 1), argb(255, 255, 255));
    EXPECT_EQ(h.pixel(5, 1), argb(0, 0, 0));

    // Palette of 3 (2 bits) and of 5 (4 bits), width 4, one row.
    data = Bytes();
    // Two bits each: 10 01 00 10 are indices 2, 1, 0, 2, i.e. reds 3, 2, 1, 3.
    data.u8(3).append(cpixel(1, 0, 0)).append(cpixel(2, 0, 0)).append(cpixel(3, 0, 0)).u8(0b10010010);
    h.run(decoder, VNCRegion(6, 0, 4, 1), payload(deflater, data.data));
    EXPECT_EQ(h.pixel(6, 0), argb(3, 0, 0));
    EXPECT_EQ(h.pixel(7, 0), argb(2, 0, 0));
    EXPECT_EQ(h.pixel(8, 0), argb(1, 0, 0));
    EXPECT_EQ(h.pixel(9, 0), argb(3, 0, 0));
    data = Bytes();
    data.u8(5);
    for (uint8_t i = 0; i < 5; ++i) data.append(cpixel(0, i, 0));
    // Four bits each: 0x40 gives indices 4, 0 and 0x21 gives 2, 1.
    data.u8(0x40).u8(0x21);
    h.run(decoder, VNCRegion(6, 1, 4, 1), payload(deflater, data.data));
    EXPECT_EQ(h.pixel(6, 1), argb(0, 4, 0));
    EXPECT_EQ(h.pixel(7, 1), argb(0, 0, 0));
    EXPECT_EQ(h.pixel(8, 1), argb(0, 2, 0));
    EXPECT_EQ(h.pixel(9, 1), argb(0, 1, 0));
}

TEST(ZRLEEncoding, RunLengthsSumBytesOf255) {
    DecoderHarness h(24, 64, 9);  // 576 pixels
    ZRLEEncoding decoder;
    Deflater deflater;
    // Plain RLE: 514 pixels (255 255 3), then 62 (61).
    Bytes data;
    // Subencoding 128 is a CPIXEL plus a length whose bytes are summed while they are 255, plus
    // one: 255 + 255 + 3 + 1 = 514, then 61 + 1 = 62, filling all 576 pixels.
    data.u8(128).append(cpixel(9, 0, 0)).u8(255).u8(255).u8(3).append(cpixel(0, 9, 0)).u8(61);
    h.run(decoder, VNCRegion(0, 0, 64, 9), payload(deflater, data.data));
    EXPECT_EQ(h.pixel(513 % 64, 513 / 64), argb(9, 0, 0));
    EXPECT_EQ(h.pixel(514 % 64, 514 / 64), argb(0, 9, 0));
    EXPECT_EQ(h.pixel(63, 8), argb(0, 9, 0));

    // Palette RLE: a single pixel of entry 1, a run of 575 of entry 0 (255 255 64).
    data = Bytes();
    // 130 is palette RLE with 2 entries; a byte below 128 is one pixel of that index, and 128 +
    // index starts a run of 255 + 255 + 64 + 1 = 575.
    data.u8(130).append(cpixel(1, 1, 1)).append(cpixel(2, 2, 2)).u8(1).u8(128).u8(255).u8(255).u8(64);
    h.run(decoder, VNCRegion(0, 0, 64, 9), payload(deflater, data.data));
    EXPECT_EQ(h.pixel(0, 0), argb(2, 2, 2));
    EXPECT_TRUE(h.regionIs(VNCRegion(1, 0, 63, 1), argb(1, 1, 1)));
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 1, 64, 8), argb(1, 1, 1)));
}

TEST(ZRLEEncoding, MalformedTilesFailWithTheirErrors) {
    struct Case {
        const char* name;
        Bytes tile;  // for a 4 × 2 rectangle (8 pixels)
        VNCProtocolError::Kind kind;
        // Both values stay 0 for kinds that carry no numbers.
        int64_t value = 0;
        int64_t secondValue = 0;
    };
    const auto c = cpixel(1, 2, 3);
    // Subencodings 17–127 and 129 are invalid. The 4 × 2 tile holds 8 pixels, so a plain run of 8
    // + 1 or a palette run of 1 + 8 overflows it. Packed 0x03 is indices 0, 0, 0, 3, past a
    // palette of 3. The index comes first and the palette size second.
    std::vector<Case> cases{
        {"subencoding 17", Bytes().u8(17), VNCProtocolError::Kind::zrleInvalidSubencoding, 17},
        {"subencoding 127", Bytes().u8(127), VNCProtocolError::Kind::zrleInvalidSubencoding, 127},
        {"subencoding 129", Bytes().u8(129), VNCProtocolError::Kind::zrleInvalidSubencoding, 129},
        {"packed index past a palette of 3", Bytes().u8(3).repeat(3, c).u8(0x03).u8(0),
         VNCProtocolError::Kind::zrlePaletteIndexOverflow, 3, 3},
        {"plain run past the tile", Bytes().u8(128).append(c).u8(8), VNCProtocolError::Kind::invalidData},
        {"plain run of 255s past the tile", Bytes().u8(128).append(c).repeat(100, {255}),
         VNCProtocolError::Kind::invalidData},
        {"palette RLE index past the palette", Bytes().u8(130).repeat(2, c).u8(2),
         VNCProtocolError::Kind::zrlePaletteIndexOverflow, 2, 2},
        {"palette RLE run index past the palette", Bytes().u8(130).repeat(2, c).u8(128 + 5).u8(0),
         VNCProtocolError::Kind::zrlePaletteIndexOverflow, 5, 2},
        {"palette RLE run past the tile", Bytes().u8(130).repeat(2, c).u8(0).u8(129).u8(7),
         VNCProtocolError::Kind::zrlePaletteRLELengthOverflow},
        {"run length cut off", Bytes().u8(128).append(c), VNCProtocolError::Kind::zrleUnexpectedRLEStreamEnd},
        {"palette run length cut off", Bytes().u8(130).repeat(2, c).u8(128),
         VNCProtocolError::Kind::zrleUnexpectedRLEStreamEnd},
        {"no subencoding", Bytes(), VNCProtocolError::Kind::invalidData},
        {"CPIXEL cut off", Bytes().u8(1).u8(1).u8(2), VNCProtocolError::Kind::invalidData},
        {"raw tile cut off", Bytes().u8(0).repeat(7, c), VNCProtocolError::Kind::invalidData},
        {"palette cut off", Bytes().u8(16).repeat(15, c), VNCProtocolError::Kind::invalidData},
        {"packed indices cut off", Bytes().u8(2).repeat(2, c).u8(0), VNCProtocolError::Kind::invalidData},
        {"one byte left over", Bytes().u8(1).append(c).u8(0), VNCProtocolError::Kind::invalidData},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        DecoderHarness h(24, 4, 2);
        ZRLEEncoding decoder;
        Deflater deflater;
        // Each case gets a fresh harness, decoder and Deflater, so every payload starts a new zlib
        // stream.
        const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 2), payload(deflater, test.tile.data));
        ASSERT_TRUE(error.isProtocol(test.kind)) << error.what();
        EXPECT_EQ(error.protocolError()->value, test.value);
        EXPECT_EQ(error.protocolError()->secondValue, test.secondValue);
        // A failing tile reports no region.
        EXPECT_TRUE(h.delegate.regions.empty());
    }
}

TEST(ZRLEEncoding, ErrorTexts) {
    DecoderHarness h(24, 4, 2);
    ZRLEEncoding decoder;
    Deflater deflater;
    EXPECT_STREQ(h.runFailing(decoder, VNCRegion(0, 0, 4, 2), payload(deflater, {129})).what(),
                 "A Protocol error occurred. An invalid ZRLE subencoding type (129) was retrieved.");
    // A new decoder and Deflater start a new stream after the first decoder failed inside its own.
    ZRLEEncoding second;
    Deflater other;
    // 0xFF packs index 3 into the first pixel of a palette of 3.
    const auto tile = Bytes().u8(3).repeat(3, {0, 0, 0}).u8(0xFF).u8(0).data;
    EXPECT_STREQ(
        h.runFailing(second, VNCRegion(0, 0, 4, 2), payload(other, tile)).what(),
        "A Protocol error occurred. An invalid ZRLE palette index (3) was encountered for a palette of size 3.");
}

TEST(ZRLEEncoding, ZlibBombDoesNotInflatePastWhatTheTilesUse) {
    DecoderHarness h(24, 4, 2);
    ZRLEEncoding decoder;
    Deflater deflater(9);
    std::vector<uint8_t> data{1, 1, 2, 3};
    data.resize(60'000'000, 0);  // ~58 KB compressed, within the bound of 8 × 8 + 65536
    const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 2), payload(deflater, data));
    // The solid tile uses only the first four inflated bytes; the zeros after them are surplus and
    // fail as invalidData.
    EXPECT_TRUE(error.isProtocol(VNCProtocolError::Kind::invalidData));
}

TEST(ZRLEEncoding, PayloadBoundAndCorruptStream) {
    DecoderHarness h(24, 4, 2);
    ZRLEEncoding decoder;
    // The bound here is 4 × 2 × 8 + 65536 = 65600, so 65601 is rejected after only the four length
    // bytes are read.
    EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 4, 2), Bytes().u32(4 * 2 * 8 + 65536 + 1).data)
                    .isProtocol(VNCProtocolError::Kind::invalidData));
    EXPECT_EQ(h.transport->consumed(), 4u);

    // The same decoder is reused; eight 0xEE bytes are not a zlib stream and fail as
    // zlibDecompress wrapping a ZlibError.
    const VNCError error =
        h.runFailing(decoder, VNCRegion(0, 0, 4, 2), Bytes().u32(8).append(std::vector<uint8_t>(8, 0xEE)).data);
    ASSERT_TRUE(error.isProtocol(VNCProtocolError::Kind::zlibDecompress));
    EXPECT_TRUE(underlyingAs<ZlibError>(underlying(error)).has_value());
}

TEST(ZRLEEncoding, OtherDepthsFailBeforeReadingThePayload) {
    for (const uint8_t depth : {8, 16}) {
        DecoderHarness h(depth, 4, 2);
        ZRLEEncoding decoder;
        // Nothing at all is consumed, not even the length, so the check precedes the payload read.
        const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 2), Bytes().u32(3).u8(1).u8(2).u8(3).data);
        ASSERT_TRUE(error.isProtocol(VNCProtocolError::Kind::zrleUnsupportedBitsPerPixel));
        EXPECT_EQ(error.protocolError()->value, depth == 8 ? 8 : 16);
        EXPECT_EQ(h.transport->consumed(), 0u);
    }
}

}  // namespace
