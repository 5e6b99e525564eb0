#include "DecoderTestSupport.h"

#include "Encodings/ZlibEncoding.h"
#include "Encodings/ZlibStream.h"

#include <array>

namespace {

// Rows of distinct pixels in a depth's source format, and the destination values they become.
struct Picture {
    std::vector<uint8_t> wire;
    std::vector<uint32_t> expected;
};
Picture picture(uint8_t depth, size_t width, size_t height, unsigned seed = 0) {
    Picture p;
    for (size_t i = 0; i < width * height; ++i) {
        const unsigned v = unsigned(i * 7 + seed);
        const auto c = depthColour(depth, v % 4, (v / 4) % 4, (v / 16) % 4);
        p.wire.insert(p.wire.end(), c.wire.begin(), c.wire.end());
        p.expected.push_back(c.expected);
    }
    return p;
}

std::vector<uint8_t> payload(const std::vector<uint8_t>& compressed) {
    return Bytes().u32(static_cast<uint32_t>(compressed.size())).append(compressed).data;
}

void expectPicture(const DecoderHarness& h, const VNCRegion& r, const std::vector<uint32_t>& expected) {
    for (size_t y = 0; y < r.height(); ++y) {
        for (size_t x = 0; x < r.width(); ++x) {
            ASSERT_EQ(h.pixel(r.x() + x, r.y() + y), expected[y * r.width() + x]) << x << "," << y;
        }
    }
}

class ZlibDepthTest : public ::testing::TestWithParam<std::tuple<uint8_t, size_t>> {};

TEST_P(ZlibDepthTest, ConsecutiveRectanglesShareOneStream) {
    const auto [depth, delivery] = GetParam();
    DecoderHarness h(depth, 8, 4);
    ZlibEncoding decoder;
    Deflater deflater;
    const Picture top = picture(depth, 8, 2, 0), bottom = picture(depth, 8, 2, 5);
    const auto first = payload(deflater.deflate(top.wire));
    const auto second = payload(deflater.deflate(bottom.wire));

    h.run(decoder, VNCRegion(0, 0, 8, 2), first, delivery);
    h.run(decoder, VNCRegion(0, 2, 8, 2), second, delivery);
    expectPicture(h, VNCRegion(0, 0, 8, 2), top.expected);
    expectPicture(h, VNCRegion(0, 2, 8, 2), bottom.expected);
    EXPECT_EQ(h.transport->remaining(), 0u);
    EXPECT_EQ(h.delegate.regions, (std::vector<VNCRegion>{VNCRegion(0, 0, 8, 2), VNCRegion(0, 2, 8, 2)}));

    // A decoder that started a fresh inflater for the second half could not read it.
    ZlibEncoding fresh;
    const VNCError error = h.runFailing(fresh, VNCRegion(0, 2, 8, 2), second);
    EXPECT_TRUE(error.isProtocol(VNCProtocolError::Kind::frameDecode));
}

INSTANTIATE_TEST_SUITE_P(DepthsAndDelivery, ZlibDepthTest,
                         ::testing::Combine(::testing::Values(8, 16, 24), ::testing::Values(SIZE_MAX, 1)));

TEST(ZlibEncoding, LargeRectangleSpanningSeveralBands) {
    DecoderHarness h(24, 400, 300);
    ZlibEncoding decoder;
    Deflater deflater(1);
    const Picture p = picture(24, 400, 300);
    h.run(decoder, VNCRegion(0, 0, 400, 300), payload(deflater.deflate(p.wire)));
    expectPicture(h, VNCRegion(0, 0, 400, 300), p.expected);
    EXPECT_EQ(h.delegate.regions.size(), 1u);
}

TEST(ZlibEncoding, PayloadLongerThanTheRectangleCanNeedFailsBeforeItIsRead) {
    DecoderHarness h(24, 4, 4);
    ZlibEncoding decoder;
    const uint32_t bound = 4 * 4 * 4 + 65536;
    EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 4, 4), Bytes().u32(bound + 1).data)
                    .isProtocol(VNCProtocolError::Kind::invalidData));
    EXPECT_EQ(h.transport->consumed(), 4u);
    // 4 GB as well, and the bound itself is accepted (the read then runs out of script).
    EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 4, 4), Bytes().u32(0xFFFFFFFF).data)
                    .isProtocol(VNCProtocolError::Kind::invalidData));
    EXPECT_TRUE(h.runFailing(decoder, VNCRegion(0, 0, 4, 4), Bytes().u32(bound).data)
                    .isConnection(VNCConnectionError::Kind::closed));
}

TEST(ZlibEncoding, DecompressionFailuresAreFrameDecodeErrorsWrappingTheZlibError) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(Deflater&)> compressed;
        std::optional<ZlibError::Kind> zlib;
        std::optional<ZlibStreamError::Kind> stream;
    };
    const std::vector<uint8_t> exact(4 * 2 * 4, 0x55);
    const std::vector<Case> cases{
        {"not zlib", [](Deflater&) { return std::vector<uint8_t>(20, 0xAB); }, ZlibError::Kind::dataError, {}},
        {"one byte short",
         [&](Deflater& d) { return d.deflate(std::vector<uint8_t>(exact.size() - 1, 0x55)); },
         {},
         ZlibStreamError::Kind::decompressedDataLengthMismatch},
        {"one byte over",
         [&](Deflater& d) { return d.deflate(std::vector<uint8_t>(exact.size() + 1, 0x55)); },
         {},
         ZlibStreamError::Kind::decompressedDataOverflow},
        {"a bomb",
         [&](Deflater& d) { return d.deflate(std::vector<uint8_t>(50'000'000, 0)); },
         {},
         ZlibStreamError::Kind::decompressedDataOverflow},
        {"empty payload",
         [](Deflater&) { return std::vector<uint8_t>{}; },
         {},
         ZlibStreamError::Kind::decompressedDataLengthMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderHarness h(24, 4, 2);
        ZlibEncoding decoder;
        Deflater deflater(9);
        auto compressed = c.compressed(deflater);
        ASSERT_LE(compressed.size(), exact.size() + 65536);
        const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 2), payload(compressed));
        ASSERT_TRUE(error.isProtocol(VNCProtocolError::Kind::frameDecode));
        EXPECT_EQ(error.protocolError()->value, 6);
        const auto inner = underlyingAs<VNCError>(underlying(error));
        ASSERT_TRUE(inner && inner->isProtocol(VNCProtocolError::Kind::zlibDecompress));
        if (c.zlib) {
            const auto zlib = underlyingAs<ZlibError>(underlying(*inner));
            ASSERT_TRUE(zlib);
            EXPECT_EQ(zlib->kind, *c.zlib);
        } else {
            const auto stream = underlyingAs<ZlibStreamError>(underlying(*inner));
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->kind, *c.stream);
        }
        EXPECT_TRUE(h.delegate.regions.empty());
    }
}

TEST(ZlibEncoding, ErrorTextNamesEveryLayer) {
    DecoderHarness h(24, 4, 2);
    ZlibEncoding decoder;
    // Deflate with a 32 KiB window (0x78), but a header check that fails.
    std::vector<uint8_t> bytes(20, 0xAB);
    bytes[0] = 0x78;
    bytes[1] = 0x00;
    const VNCError error = h.runFailing(decoder, VNCRegion(0, 0, 4, 2), payload(bytes));
    // The decompression error is itself a VNCError, so its own prefix appears inside.
    EXPECT_STREQ(error.what(),
                 "A Protocol error occurred. An error occurred while decoding a Framebuffer Update Message (Encoding "
                 "Type: 6). A Protocol error occurred. An error occurred while decompressing Zlib data. The zlib data "
                 "is corrupt (incorrect header check).");
}

TEST(ZlibEncoding, ZeroAreaRectangleIsNoData) {
    DecoderHarness h(24, 4, 4);
    ZlibEncoding decoder;
    EXPECT_TRUE(
        h.runFailing(decoder, VNCRegion(0, 0, 0, 4), Bytes().u32(0).data).isProtocol(VNCProtocolError::Kind::noData));
}

// Both inflaters behind the stream: the same streams, results and errors.
class ZlibStreamTest : public ::testing::TestWithParam<ZlibInflater> {};

TEST_P(ZlibStreamTest, DecompressReturnsEverythingUpToItsMaximum) {
    Deflater deflater;
    std::vector<uint8_t> input(300'000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 31 / 7);
    const auto compressed = deflater.deflate(input);  // more than one 102400-byte scratch area of output

    ZlibStream stream(GetParam());
    EXPECT_EQ(stream.decompress(compressed, input.size()), input);

    Deflater second;
    ZlibStream small(GetParam());
    try {
        small.decompress(second.deflate(input), input.size() - 1);
        ADD_FAILURE() << "expected zlibDecompress";
    } catch (const VNCError& error) {
        EXPECT_TRUE(error.isProtocol(VNCProtocolError::Kind::zlibDecompress));
    }
}

TEST_P(ZlibStreamTest, DecompressExactlyConsumesTheWholeInputAndResetForgetsHistory) {
    Deflater deflater;
    ZlibStream stream(GetParam());
    std::vector<uint8_t> out(1000);
    const std::vector<uint8_t> a(1000, 1), b(1000, 2);
    stream.decompressExactly(deflater.deflate(a), out);
    EXPECT_EQ(out, a);
    stream.decompressExactly(deflater.deflate(b), out);  // continues the same stream
    EXPECT_EQ(out, b);

    Deflater fresh;
    stream.reset();
    stream.decompressExactly(fresh.deflate(a), out);
    EXPECT_EQ(out, a);
}

// Input a byte at a time and output a few bytes at a time, with back-references that reach into output handed
// out by earlier calls and an earlier payload: the header, history and pending output all survive between
// calls.
TEST_P(ZlibStreamTest, TinyInputAndOutputPiecesInflateTheSameBytes) {
    std::vector<uint8_t> block(20'000);
    uint32_t seed = 12345;
    for (auto& byte : block) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    Deflater deflater;
    const auto first = deflater.deflate(block);
    const auto second = deflater.deflate(block);  // mostly one long match 20000 bytes back

    ZlibStream stream(GetParam());
    for (const auto* payload : {&first, &second}) {
        std::vector<uint8_t> out;
        std::array<uint8_t, 7> piece{};
        size_t position = 0;
        for (int idle = 0; idle < 2;) {
            const size_t take = position < payload->size() ? 1 : 0;
            const auto step = stream.inflate({payload->data() + position, take}, piece);
            position += step.consumed;
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(step.produced));
            idle = (step.consumed == 0 && step.produced == 0 && position == payload->size()) ? idle + 1 : 0;
        }
        EXPECT_EQ(out, block);
    }
}

TEST_P(ZlibStreamTest, CorruptDataIsADataError) {
    Deflater deflater;
    auto compressed = deflater.deflate(std::vector<uint8_t>(5000, 7));
    compressed[2] = 0xFF;  // block type 3 does not exist
    ZlibStream stream(GetParam());
    std::vector<uint8_t> out(5000);
    try {
        std::span<const uint8_t> input = compressed;
        // An adaptive stream stops after the header; the block after it is the corrupt one.
        for (int call = 0; call < 2; ++call) input = input.subspan(stream.inflate(input, out).consumed);
        ADD_FAILURE() << "expected a ZlibError";
    } catch (const ZlibError& error) {
        EXPECT_EQ(error.kind, ZlibError::Kind::dataError);
    }
}

INSTANTIATE_TEST_SUITE_P(Inflaters, ZlibStreamTest,
                         ::testing::Values(ZlibInflater::zlib, ZlibInflater::isal, ZlibInflater::adaptive),
                         [](const auto& parameter) {
                             switch (parameter.param) {
                             case ZlibInflater::zlib: return "zlib";
                             case ZlibInflater::isal: return "isal";
                             case ZlibInflater::adaptive: return "adaptive";
                             }
                             return "";
                         });

// Small and large payloads in turn move an adaptive stream between the two libraries; each payload repeats
// pieces of the ones before (one from more than 32 KiB of output back is out of reach, so those are recent),
// so every hand-over must carry the window. A partial flush leaves the stream mid-byte: no hand-over there.
TEST(ZlibStream, AdaptiveStreamHandsTheWindowOverBetweenLibraries) {
    uint32_t seed = 99;
    auto noise = [&](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (auto& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    Deflater deflater;
    ZlibStream stream(ZlibInflater::adaptive);
    std::vector<uint8_t> previous = noise(600);
    std::vector<ZlibInflater> used;
    for (const size_t length : {600, 40'000, 300, 30'000, 30'000, 200, 900, 50'000}) {
        std::vector<uint8_t> payload = noise(length);
        // Back-references into the previous payload's last bytes.
        const size_t reused = std::min({previous.size(), payload.size(), size_t(256)});
        std::copy(previous.end() - static_cast<ptrdiff_t>(reused), previous.end(), payload.begin());
        const auto compressed = deflater.deflate(payload);
        stream.beginPayload(compressed.size());
        used.push_back(stream.activeInflater());
        std::vector<uint8_t> out(payload.size());
        stream.decompressExactly(compressed, out);
        ASSERT_EQ(out, payload) << "payload " << used.size();
        previous = payload;
    }
    using enum ZlibInflater;
    // The first payload is zlib's: it parses the header.
    EXPECT_EQ(used, (std::vector<ZlibInflater>{zlib, isal, zlib, isal, isal, zlib, zlib, isal}));

    const auto partial = deflater.deflate(noise(100), Z_PARTIAL_FLUSH);
    stream.beginPayload(partial.size());
    ASSERT_EQ(stream.activeInflater(), zlib);
    std::vector<uint8_t> out(100);
    stream.decompressExactly(partial, out);
    stream.beginPayload(ZlibStream::isalPayloadMinimum);
    EXPECT_EQ(stream.activeInflater(), zlib);  // the last payload ended inside a block
}

}  // namespace
