#include "DecoderTestSupport.h"

#include "Encodings/VNCEncodingTable.h"
#include "Protocol/FramebufferUpdate.h"
#include "Protocol/VNCDecodePipeline.h"

#include <algorithm>
#include <random>

// The pipelined decoding of an update must leave exactly the pixels, reports and failures of
// decoding its rectangles one after the other on the receive thread.

namespace {

constexpr uint16_t screenWidth = 96, screenHeight = 64;

std::vector<uint8_t> noise(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// One update's body (after the message type), rectangle by rectangle, with the servers' streams.
class Update {
public:
    Update& rectangle(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding, const std::vector<uint8_t>& data) {
        body_.u16(x).u16(y).u16(w).u16(h).u32(static_cast<uint32_t>(encoding)).append(data);
        ++count_;
        return *this;
    }
    Update& raw(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        auto pixels = noise(size_t(w) * h * 4, seed);
        return rectangle(x, y, w, h, 0, pixels);
    }
    Update& copyRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t fromX, uint16_t fromY) {
        return rectangle(x, y, w, h, 1, Bytes().u16(fromX).u16(fromY).data);
    }
    // A raw tile, a tile of coloured sub-rectangles, then tiles with only a background.
    Update& hextile(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        Bytes tiles;
        const size_t count = size_t((w + 15) / 16) * ((h + 15) / 16);
        for (size_t i = 0; i < count; ++i) {
            const size_t tileWidth = std::min<size_t>(16, w - i % ((w + 15) / 16) * 16);
            const size_t tileHeight = std::min<size_t>(16, h - i / ((w + 15) / 16) * 16);
            if (i == 0) {
                tiles.u8(1).append(noise(tileWidth * tileHeight * 4, seed));
            } else if (i == 1) {
                tiles.u8(2 | 8 | 16).append(pixel24(10, 20, 30)).u8(3);
                for (unsigned k = 0; k < 3; ++k) tiles.append(pixel24(uint8_t(80 * k), 200, 40)).u8(k * 0x33).u8(0x55);
            } else {
                tiles.u8(2).append(pixel24(uint8_t(seed + i), uint8_t(i * 7), 99));
            }
        }
        return rectangle(x, y, w, h, 5, tiles.data);
    }
    // Raw tiles of noise, every other one solid.
    Update& zrle(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        Bytes tiles;
        for (size_t ty = 0; ty < h; ty += 64) {
            for (size_t tx = 0; tx < w; tx += 64) {
                const size_t tileWidth = std::min<size_t>(64, w - tx), tileHeight = std::min<size_t>(64, h - ty);
                if ((tx / 64 + ty / 64) % 2 == 0) {
                    tiles.u8(0).append(noise(tileWidth * tileHeight * 3, uint32_t(seed + tx + ty)));
                } else {
                    tiles.u8(1).u8(1).u8(2).u8(3);
                }
            }
        }
        const auto compressed = zrleStream_.deflate(tiles.data);
        return rectangle(x, y, w, h, 16, Bytes().u32(uint32_t(compressed.size())).append(compressed).data);
    }
    Update& zlib(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        const auto compressed = zlibStream_.deflate(noise(size_t(w) * h * 4, seed));
        return rectangle(x, y, w, h, 6, Bytes().u32(uint32_t(compressed.size())).append(compressed).data);
    }
    // Tight without a filter on stream 0, with a two-colour palette on stream 1.
    Update& tightBasic(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        return rectangle(x, y, w, h, 7, Bytes().u8(0x00).append(tightBlock(tightStream0_, noise(size_t(w) * h * 3, seed))).data);
    }
    Update& tightPalette(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        const auto bits = noise((w + 7) / 8 * size_t(h), seed);
        return rectangle(x, y, w, h, 7,
                         Bytes().u8(0x50).u8(1).u8(1).append({255, 0, 0, 0, 0, 255}).append(tightBlock(tightStream1_, bits)).data);
    }
    Update& tightFill(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        return rectangle(x, y, w, h, 7, {0x80, 12, 34, 56});
    }
    Update& tightJPEG(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t seed) {
        const auto image = compressJPEG(noise(size_t(w) * h * 3, seed), w, h);
        return rectangle(x, y, w, h, 7, Bytes().u8(0x90).append(compactLength(image.size())).append(image).data);
    }
    Update& rre(uint16_t x, uint16_t y, uint16_t w, uint16_t h, bool compact) {
        Bytes data;
        data.u32(3).append(pixel24(1, 2, 3));
        for (unsigned k = 0; k < 3; ++k) {
            data.append(pixel24(uint8_t(60 * k), 90, 250));
            if (compact) {
                data.u8(k * 5).u8(k * 3).u8(6).u8(5);
            } else {
                data.u16(k * 5).u16(k * 3).u16(6).u16(5);
            }
        }
        return rectangle(x, y, w, h, compact ? 4 : 2, data.data);
    }
    Update& desktopName(const std::string& name) {
        return rectangle(0, 0, 0, 0, -307, Bytes().u32(uint32_t(name.size())).append({name.begin(), name.end()}).data);
    }
    Update& lastRect() { return rectangle(0, 0, 0, 0, -224, {}); }

    // The body as the message reads it, with the count as announced; after the bodies of the updates
    // ended with next().
    std::vector<uint8_t> body(std::optional<uint16_t> announced = std::nullopt) const {
        return Bytes().append(earlier_.data).u8(0).u16(announced.value_or(count_)).append(body_.data).data;
    }
    // Ends this update and starts the next; the servers' streams go on.
    Update& next() {
        earlier_ = Bytes().append(body());
        body_ = Bytes();
        count_ = 0;
        return *this;
    }

private:
    Bytes earlier_, body_;
    uint16_t count_ = 0;
    Deflater zrleStream_, zlibStream_, tightStream0_, tightStream1_;
};

struct Outcome {
    size_t peakHeldBytes = 0;
    std::vector<uint8_t> pixels;
    std::vector<VNCRegion> regions;
    std::vector<std::string> rectangles;
    std::string error;
    size_t unread = 0;
};

// Decodes the update bodies in `body` on the receive thread alone (threads 0) or through a pipeline,
// fed in pieces of at most `delivery` bytes. By default every staged rectangle is handed to a decode
// thread on its own, however small. The end of each update shows among the reported regions as an empty region.
Outcome decode(const std::vector<uint8_t>& body, size_t threads, size_t byteLimit = VNCDecodePipeline::defaultByteLimit,
               size_t delivery = 7, size_t smallStaging = 0) {
    DecoderHarness h(24, screenWidth, screenHeight);
    auto transport = std::make_shared<testsupport::ScriptedTransport>(body, delivery);
    TransportNetworkConnection connection(transport);
    VNCEncodingTable encodings;
    const auto current = [&] { return h.framebuffer; };
    Outcome out;
    std::vector<VNCProtocol::RectangleHeader> rectangles;
    const auto completed = [&](std::vector<VNCProtocol::RectangleHeader> decoded) {
        rectangles.insert(rectangles.end(), decoded.begin(), decoded.end());
        h.delegate.regions.push_back(VNCRegion());
    };
    try {
        if (threads == 0) {
            while (transport->remaining() > 0) {
                completed(VNCProtocol::readFramebufferUpdate(connection, current, encodings, *h.logger));
            }
        } else {
            VNCDecodePipeline pipeline(threads, byteLimit, h.logger, nullptr, smallStaging);
            try {
                while (transport->remaining() > 0) {
                    VNCProtocol::readFramebufferUpdate(connection, current, encodings, *h.logger, pipeline, completed);
                }
                pipeline.drain();
            } catch (const VNCError&) {
                out.peakHeldBytes = pipeline.peakHeldBytes();
                throw;
            }
            out.peakHeldBytes = pipeline.peakHeldBytes();
        }
    } catch (const VNCError& error) {
        out.error = error.what();
    }
    out.pixels.assign(h.framebuffer->surfaceAddress(), h.framebuffer->surfaceAddress() + h.framebuffer->surfaceByteCount());
    out.regions = h.delegate.regions;
    for (const auto& r : rectangles) out.rectangles.push_back(r.description());
    out.unread = transport->remaining();
    return out;
}

std::string describe(const std::vector<VNCRegion>& regions) {
    std::string text;
    for (const auto& r : regions) text += r.description() + " ";
    return text;
}

void expectSameOutcome(const Outcome& inOrder, const Outcome& pipelined) {
    EXPECT_EQ(pipelined.error, inOrder.error);
    EXPECT_TRUE(pipelined.pixels == inOrder.pixels) << "the pixels differ";
    // Each update's regions in rectangle order, before its end and before the next update's.
    EXPECT_EQ(describe(pipelined.regions), describe(inOrder.regions));
    EXPECT_EQ(pipelined.rectangles, inOrder.rectangles);
    EXPECT_EQ(pipelined.unread, inOrder.unread);
}

// Every encoding, overlapping one another, CopyRects reading what rectangles just before them wrote,
// and each zlib stream carried from one rectangle to the next, in four updates.
std::vector<uint8_t> everyEncodingOverlapping() {
    Update u;
    u.raw(0, 0, screenWidth, screenHeight, 1)
        .hextile(0, 0, 48, 40, 2)
        .zrle(16, 8, 80, 40, 3)
        .copyRect(40, 20, 32, 24, 0, 0)
        .next()
        .tightBasic(8, 30, 40, 20, 4)
        .tightFill(60, 0, 20, 20)
        .zlib(50, 40, 30, 20, 5)
        .desktopName("name between rectangles")
        .rre(0, 40, 40, 24, false)
        .rre(30, 44, 20, 20, true)
        .copyRect(0, 0, 30, 20, 55, 42)
        .next()
        .tightJPEG(64, 16, 32, 24, 6)
        .raw(10, 10, 30, 20, 12)
        .next()
        .zrle(0, 0, 70, 30, 7)
        .tightPalette(10, 10, 50, 30, 8)
        .zlib(5, 5, 20, 10, 9)
        .tightBasic(40, 0, 56, 64, 10)
        .hextile(20, 30, 40, 30, 11)
        .copyRect(50, 0, 40, 30, 10, 30)
        .lastRect();
    return u.body(100);  // LastRect ends the last before its count
}

}  // namespace

TEST(DecodePipeline, LeavesThePixelsAndReportsOfDecodingInOrder) {
    const auto body = everyEncodingOverlapping();
    const auto inOrder = decode(body, 0);
    ASSERT_EQ(inOrder.error, "");
    ASSERT_EQ(inOrder.rectangles.size(), 18u);
    for (size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        expectSameOutcome(inOrder, decode(body, threads));
        // Delivered at once, so that the receive thread runs ahead of decoding.
        expectSameOutcome(inOrder, decode(body, threads, VNCDecodePipeline::defaultByteLimit, SIZE_MAX));
    }
    // Held to a limit smaller than some rectangles: those are decoded in place, the rest waits for room.
    const auto limited = decode(body, 1, 4096, 1000);
    expectSameOutcome(inOrder, limited);
    EXPECT_GT(limited.peakHeldBytes, 0u);
    EXPECT_LE(limited.peakHeldBytes, 4096u);
    // Small rectangles gathered into batches: one is handed over when it is big enough, before anything else
    // is queued or waited for, and when staging needs the room it holds.
    expectSameOutcome(inOrder, decode(body, 2, VNCDecodePipeline::defaultByteLimit, 1000, 4096));
    const auto batchedAndLimited = decode(body, 2, 4096, 1000, 1024);
    expectSameOutcome(inOrder, batchedAndLimited);
    EXPECT_LE(batchedAndLimited.peakHeldBytes, 4096u);
}

// A failure found on a decode thread is the failure of decoding in order, and what came before it stays.
TEST(DecodePipeline, FailsWithTheErrorOfDecodingInOrder) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    };
    std::vector<Case> cases;
    {
        Update u;
        u.hextile(0, 0, 40, 30, 1).rectangle(0, 0, 64, 64, 16, [] {
            Deflater d;
            const auto compressed = d.deflate({7});  // subencoding 7 is no ZRLE subencoding
            return Bytes().u32(uint32_t(compressed.size())).append(compressed).data;
        }());
        cases.push_back({"ZRLE subencoding", u.body()});
    }
    {
        Update u;
        u.zrle(0, 0, 64, 64, 1).rectangle(0, 0, 8, 8, 16, [] {
            Deflater d;
            const auto compressed = d.deflate(std::vector<uint8_t>(8 * 8 * 4 + 400, 1));  // more than its tiles take
            return Bytes().u32(uint32_t(compressed.size())).append(compressed).data;
        }());
        cases.push_back({"ZRLE leftover", u.body()});
    }
    {
        Update u;
        Deflater d;
        u.tightFill(0, 0, 10, 10).rectangle(0, 0, 16, 4, 7,
                                            Bytes().u8(0x40).u8(1).u8(2).append({1, 2, 3, 4, 5, 6, 7, 8, 9})
                                                .append(tightBlock(d, std::vector<uint8_t>(64, 9)))
                                                .data);  // index 9 of a three-colour palette
        cases.push_back({"Tight palette index", u.body()});
    }
    {
        Update u;
        u.raw(0, 0, 8, 8, 1).rre(0, 0, 20, 20, false).rectangle(0, 0, 4, 4, 5, {0x01, 1, 2, 3});  // a short raw tile
        cases.push_back({"Hextile ends early", u.body()});
    }
    {
        Update u;  // four billion sub-rectangles: decoded in place, in batches, until the stream ends
        u.tightFill(0, 0, 10, 10).rectangle(0, 0, 20, 20, 2, Bytes().u32(0xFFFFFFFF).append(pixel24(1, 2, 3)).data);
        cases.push_back({"RRE count", u.body()});
    }
    {
        Update u;
        u.zlib(0, 0, 16, 16, 1).rectangle(0, 0, 8, 8, 6, Bytes().u32(5).append({1, 2, 3, 4, 5}).data);
        cases.push_back({"Zlib stream", u.body()});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inOrder = decode(c.body, 0);
        EXPECT_NE(inOrder.error, "");
        const auto pipelined = decode(c.body, 1, 64 * 1024);
        expectSameOutcome(inOrder, pipelined);
        EXPECT_LE(pipelined.peakHeldBytes, 64u * 1024);  // whatever the server announces
        // Small rectangles gathered into batches.
        expectSameOutcome(inOrder, decode(c.body, 2, VNCDecodePipeline::defaultByteLimit, 7, 4096));
    }
}
