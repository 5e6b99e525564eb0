#include "DecoderTestSupport.h"

#include "Encodings/TightEncoding.h"

#include <algorithm>

namespace {

constexpr uint8_t fill = 0x80, jpeg = 0x90, filterFollows = 0x40;
constexpr uint8_t copyFilter = 0, paletteFilter = 1, gradientFilter = 2;

// TPIXELs of the depth-24 format (red, green, blue) for a w × h picture, and the expected pixels.
struct RGBPicture {
    std::vector<uint8_t> rgb;
    std::vector<uint32_t> expected;
};
RGBPicture rgbPicture(size_t width, size_t height, unsigned seed = 1) {
    RGBPicture p;
    for (size_t i = 0; i < width * height; ++i) {
        const uint8_t r = uint8_t(i * 37 + seed), g = uint8_t(i * 91 + 3 * seed), b = uint8_t(i * 13 + 200);
        p.rgb.insert(p.rgb.end(), {r, g, b});
        p.expected.push_back(argb(r, g, b));
    }
    return p;
}

void expectPicture(const DecoderHarness& h, const VNCRegion& r, const std::vector<uint32_t>& expected) {
    for (size_t y = 0; y < r.height(); ++y) {
        for (size_t x = 0; x < r.width(); ++x) {
            ASSERT_EQ(h.pixel(r.x() + x, r.y() + y), expected[y * r.width() + x]) << x << "," << y;
        }
    }
}

std::string notImplementedText(const VNCError& error) {
    return error.isProtocol(VNCProtocolError::Kind::notImplemented) ? error.protocolError()->feature : error.what();
}

TEST(TightEncoding, FillWritesBlueGreenRedAlphaInTheBuffer) {
    DecoderHarness h(24, 4, 4);
    TightEncoding decoder;
    h.run(decoder, VNCRegion(1, 1, 2, 2), {fill, 10, 20, 30});
    const uint8_t* p = h.framebuffer->surfaceAddress() + (1 * 4 + 1) * 4;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{30, 20, 10, 255}));
    EXPECT_TRUE(h.regionIs(VNCRegion(1, 1, 2, 2), argb(10, 20, 30)));
    EXPECT_EQ(h.delegate.regions, std::vector<VNCRegion>{VNCRegion(1, 1, 2, 2)});
}

TEST(TightEncoding, CopyFilterBlocksUnderTwelveBytesAreSentAsTheyAre) {
    DecoderHarness h(24, 4, 4);
    TightEncoding decoder;
    const RGBPicture column = rgbPicture(1, 3);  // n = 9: raw
    h.run(decoder, VNCRegion(0, 0, 1, 3), Bytes().u8(0x00).append(column.rgb).data);
    expectPicture(h, VNCRegion(0, 0, 1, 3), column.expected);
    EXPECT_EQ(h.transport->consumed(), 10u);

    Deflater deflater;
    const RGBPicture square = rgbPicture(2, 2, 7);  // n = 12: compressed, with an explicit copy filter
    h.run(decoder, VNCRegion(2, 2, 2, 2),
          Bytes().u8(filterFollows).u8(copyFilter).append(tightBlock(deflater, square.rgb)).data, 1);
    expectPicture(h, VNCRegion(2, 2, 2, 2), square.expected);
    EXPECT_EQ(h.transport->remaining(), 0u);
}

TEST(TightEncoding, FourStreamsPersistAndResetOnlyWhenTold) {
    DecoderHarness h(24, 8, 8);
    TightEncoding decoder;
    Deflater stream0, stream1;
    const VNCRegion r(0, 0, 4, 4);
    const RGBPicture a = rgbPicture(4, 4, 1), b = rgbPicture(4, 4, 2), c = rgbPicture(4, 4, 3);
    h.run(decoder, r, Bytes().u8(0x00).append(tightBlock(stream0, a.rgb)).data);
    expectPicture(h, r, a.expected);
    h.run(decoder, r, Bytes().u8(0x10).append(tightBlock(stream1, b.rgb)).data);
    expectPicture(h, r, b.expected);
    h.run(decoder, r, Bytes().u8(0x00).append(tightBlock(stream0, c.rgb)).data);  // stream 0 continues
    expectPicture(h, r, c.expected);

    // A new server-side stream is readable only after the matching reset bit.
    Deflater fresh1;
    EXPECT_TRUE(h.runFailing(decoder, r, Bytes().u8(0x10).append(tightBlock(fresh1, a.rgb)).data)
                    .isProtocol(VNCProtocolError::Kind::frameDecode));
    Deflater again1;
    h.run(decoder, r, Bytes().u8(0x12).append(tightBlock(again1, b.rgb)).data);
    expectPicture(h, r, b.expected);
    // 0x0F resets all four, then stream 0 with the copy filter.
    Deflater fresh0;
    h.run(decoder, r, Bytes().u8(0x0F).append(tightBlock(fresh0, a.rgb)).data);
    expectPicture(h, r, a.expected);
}

TEST(TightEncoding, PaletteFilter) {
    DecoderHarness h(24, 16, 8);
    TightEncoding decoder;
    Deflater deflater;
    // Two colours, 9 wide: two index bytes per row, most significant bit first.
    Bytes two;
    two.u8(filterFollows).u8(paletteFilter).u8(1).u8(1).u8(2).u8(3).u8(250).u8(251).u8(252);
    two.u8(0b10000000).u8(0b10000000).u8(0b01111111).u8(0b00000000);
    h.run(decoder, VNCRegion(0, 0, 9, 2), two.data);
    EXPECT_EQ(h.pixel(0, 0), argb(250, 251, 252));
    EXPECT_TRUE(h.regionIs(VNCRegion(1, 0, 7, 1), argb(1, 2, 3)));
    EXPECT_EQ(h.pixel(8, 0), argb(250, 251, 252));
    EXPECT_EQ(h.pixel(0, 1), argb(1, 2, 3));
    EXPECT_TRUE(h.regionIs(VNCRegion(1, 1, 7, 1), argb(250, 251, 252)));
    EXPECT_EQ(h.pixel(8, 1), argb(1, 2, 3));
    EXPECT_EQ(h.transport->remaining(), 0u);

    // One colour still sends one index byte per pixel (16 here: compressed).
    h.run(decoder, VNCRegion(0, 2, 4, 4),
          Bytes()
              .u8(filterFollows)
              .u8(paletteFilter)
              .u8(0)
              .u8(7)
              .u8(8)
              .u8(9)
              .append(tightBlock(deflater, std::vector<uint8_t>(16, 0)))
              .data);
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 2, 4, 4), argb(7, 8, 9)));
    EXPECT_EQ(h.transport->remaining(), 0u);

    // Three colours: an index of 3 is beyond the palette.
    const VNCError error = h.runFailing(
        decoder, VNCRegion(0, 0, 2, 2),
        Bytes().u8(filterFollows).u8(paletteFilter).u8(2).repeat(3, {1, 1, 1}).u8(0).u8(1).u8(2).u8(3).data);
    EXPECT_TRUE(error.isProtocol(VNCProtocolError::Kind::invalidData));
}

TEST(TightEncoding, GradientFilterReconstructsPredictedComponents) {
    const size_t width = 5, height = 4;
    const RGBPicture picture = rgbPicture(width, height, 11);
    // The server's side: each component minus left + above − above-left, clamped.
    std::vector<uint8_t> residuals(picture.rgb.size());
    auto at = [&](size_t x, size_t y, size_t c) -> int { return picture.rgb[(y * width + x) * 3 + c]; };
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                const int left = x ? at(x - 1, y, c) : 0, up = y ? at(x, y - 1, c) : 0;
                const int upLeft = x && y ? at(x - 1, y - 1, c) : 0;
                const int predicted = std::clamp(left + up - upLeft, 0, 255);
                residuals[(y * width + x) * 3 + c] = static_cast<uint8_t>(at(x, y, c) - predicted);
            }
        }
    }
    DecoderHarness h(24, 8, 8);
    TightEncoding decoder;
    Deflater deflater;
    h.run(decoder, VNCRegion(1, 2, 5, 4),
          Bytes().u8(0x20 | filterFollows).u8(gradientFilter).append(tightBlock(deflater, residuals)).data);
    expectPicture(h, VNCRegion(1, 2, 5, 4), picture.expected);
}

TEST(TightEncoding, CompactLengthsOfTwoAndThreeBytes) {
    {
        DecoderHarness h(24, 64, 64);
        TightEncoding decoder;
        Bytes script;
        script.u8(jpeg).u8(0x90).u8(0x4E).repeat(10000, {0});  // 10000 bytes that are no JPEG
        EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 64, 64), script.data)
                        .isProtocol(VNCProtocolError::Kind::invalidData));
        EXPECT_EQ(h.transport->consumed(), 3u + 10000u);
    }
    {
        DecoderHarness h(24, 1024, 672);  // the smallest rectangle whose JPEG may be that long
        TightEncoding decoder;
        Bytes script;
        script.u8(jpeg).u8(0xFF).u8(0xFF).u8(0xFF).data.resize(4 + 4194303, 0);
        EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 1024, 672), script.data)
                        .isProtocol(VNCProtocolError::Kind::invalidData));
        EXPECT_EQ(h.transport->consumed(), 4u + 4194303u);
    }
}

TEST(TightEncoding, RefusedSubencodingsFiltersAndFormats) {
    struct Case {
        uint8_t depth;
        std::vector<uint8_t> script;
        std::string feature;
        size_t consumed;
    };
    const std::vector<Case> cases{
        {24, {0xA0}, "Tight PNG subencoding", 1},
        {24, {0xB0}, "Tight subencoding 176", 1},
        {24, {0xFF}, "Tight subencoding 240", 1},
        {24, {0x40, 3}, "Tight Filter ID 3", 2},
        {8, {0x80, 1}, "Tight encoding for non-true-color pixel formats", 0},
        {16, {0x90, 5}, "Tight JPEG decoding for current pixel format", 1},
        {16, {0x40, 2}, "Tight Gradient Filter for current pixel format", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        DecoderHarness h(c.depth, 4, 4);
        TightEncoding decoder;
        const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 4), c.script);
        EXPECT_EQ(notImplementedText(error), c.feature);
        EXPECT_EQ(error.what(), "A Protocol error occurred. The feature \"" + c.feature + "\" is not implemented.");
        EXPECT_EQ(h.transport->consumed(), c.consumed);
    }
}

TEST(TightEncoding, DepthSixteenFillAndCopyUseTwoBytePixels) {
    DecoderHarness h(16, 8, 8);
    TightEncoding decoder;
    const auto colour = depthColour(16, 3, 1, 2);
    h.run(decoder, VNCRegion(0, 0, 8, 8), Bytes().u8(fill).append(colour.wire).data);
    EXPECT_TRUE(h.regionIs(VNCRegion(0, 0, 8, 8), colour.expected));

    Deflater deflater;
    Bytes pixels;
    std::vector<uint32_t> expected;
    for (unsigned i = 0; i < 16; ++i) {
        const auto c = depthColour(16, i % 4, (i / 4) % 4, 3 - i % 4);
        pixels.append(c.wire);
        expected.push_back(c.expected);
    }
    h.run(decoder, VNCRegion(2, 2, 4, 4), Bytes().u8(0x00).append(tightBlock(deflater, pixels.data)).data);
    expectPicture(h, VNCRegion(2, 2, 4, 4), expected);
}

TEST(TightEncoding, MalformedBlocks) {
    DecoderHarness h(24, 4, 4);
    TightEncoding decoder;
    // A compressed length of 0, and one past what 4 × 4 pixels can need.
    EXPECT_TRUE(
        h.runFailing(decoder, VNCRegion(0, 0, 4, 4), {0x00, 0x00}).isProtocol(VNCProtocolError::Kind::invalidData));
    Bytes tooLong;
    tooLong.u8(0x00).append(compactLength(48 + 65536 + 1));
    EXPECT_TRUE(
        h.runFailing(decoder, VNCRegion(0, 0, 4, 4), tooLong.data).isProtocol(VNCProtocolError::Kind::invalidData));
    EXPECT_EQ(h.transport->consumed(), 4u);
    // Data that is no zlib stream.
    const VNCError error =
        h.runFailing(decoder, VNCRegion(0, 0, 4, 4), Bytes().u8(0x00).u8(10).repeat(10, {0xEE}).data);
    ASSERT_TRUE(error.isProtocol(VNCProtocolError::Kind::frameDecode));
    EXPECT_EQ(error.protocolError()->value, 7);
    EXPECT_TRUE(h.delegate.regions.empty());
    // Nothing is read for an empty rectangle.
    h.run(decoder, VNCRegion(0, 0, 0, 4), {0x80, 1, 2, 3});
    EXPECT_EQ(h.transport->consumed(), 0u);
}

TEST(TightEncoding, JPEGDecodesIntoTheFramebufferByteOrder) {
    const int width = 16, height = 8;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) rgb.insert(rgb.end(), {uint8_t(x * 16), uint8_t(y * 32), 128});
    }
    const auto image = compressJPEG(rgb, width, height);
    ASSERT_FALSE(image.empty());

    // An image already received whole is decoded where the transport holds it, one still arriving is gathered
    // first; both the same.
    for (const size_t delivery : {SIZE_MAX, size_t(7)}) {
        DecoderHarness h(24, 20, 10);
        TightEncoding decoder;
        h.run(decoder, VNCRegion(2, 1, width, height),
              Bytes().u8(jpeg).append(compactLength(image.size())).append(image).u8(0xAB).data, delivery);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = h.pixel(2 + x, 1 + y);
                const uint8_t* want = rgb.data() + (y * width + x) * 3;
                ASSERT_EQ(p >> 24, 255u);
                EXPECT_NEAR(int(p >> 16 & 255), want[0], 6);
                EXPECT_NEAR(int(p >> 8 & 255), want[1], 6);
                EXPECT_NEAR(int(p & 255), want[2], 6);
            }
        }
        EXPECT_EQ(h.delegate.regions, std::vector<VNCRegion>{VNCRegion(2, 1, width, height)});
        EXPECT_EQ(h.transport->remaining(), 1u) << "the byte after the image is left for the next rectangle";
    }
    DecoderHarness h(24, 20, 10);
    TightEncoding decoder;

    // The same image in a rectangle one pixel larger is refused.
    const VNCError error = h.runFailing(decoder, VNCRegion(2, 1, width + 1, height),
                                        Bytes().u8(jpeg).append(compactLength(image.size())).append(image).data);
    EXPECT_TRUE(error.isProtocol(VNCProtocolError::Kind::invalidData));

    // Data that is no JPEG, and an image cut short, end as invalid data or as a whole (damaged) image, within
    // the bytes they came in.
    const std::vector<uint8_t> notJPEG(200, 0x5A);
    EXPECT_TRUE(h.runFailing(decoder, VNCRegion(2, 1, width, height),
                             Bytes().u8(jpeg).append(compactLength(notJPEG.size())).append(notJPEG).data)
                    .isProtocol(VNCProtocolError::Kind::invalidData));
    const std::vector<uint8_t> half(image.begin(), image.begin() + ptrdiff_t(image.size() / 2));
    try {
        h.run(decoder, VNCRegion(2, 1, width, height), Bytes().u8(jpeg).append(compactLength(half.size())).append(half).data);
    } catch (const VNCError& e) {
        EXPECT_TRUE(e.isProtocol(VNCProtocolError::Kind::invalidData));
    }
    // The decompressor is still usable afterwards.
    h.run(decoder, VNCRegion(2, 1, width, height), Bytes().u8(jpeg).append(compactLength(image.size())).append(image).data);
    EXPECT_EQ(h.transport->remaining(), 0u);
}

}  // namespace
