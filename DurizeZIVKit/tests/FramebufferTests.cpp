#include "Encodings/CopyRectEncoding.h"
#include "Encodings/RawEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct CapturingDelegate final : VNCFramebufferDelegate {
    std::vector<VNCRegion> regions;
    std::vector<VNCSize> sizes;
    void framebufferDidUpdateRegion(VNCFramebuffer&, const VNCRegion& r) override { regions.push_back(r); }
    void framebufferDidChangeDesktopName(VNCFramebuffer&, const std::string&) override {}
    void framebufferDidUpdateCursor(VNCFramebuffer&, std::shared_ptr<const VNCCursor>) override {}
    void framebufferDidChangeSize(VNCFramebuffer&, VNCSize s, std::vector<VNCScreen>) override { sizes.push_back(s); }
};

struct Fixture {
    std::vector<std::string> errors;
    std::shared_ptr<VNCLogger> logger;
    std::shared_ptr<VNCFramebuffer> framebuffer;
    CapturingDelegate delegate;

    Fixture(uint8_t depth, uint16_t width, uint16_t height) {
        logger = std::make_shared<VNCCustomLogger>(nullptr, nullptr, nullptr,
                                                   [this](const std::string& m) { errors.push_back(m); });
        framebuffer = VNCFramebuffer::create(logger, {width, height}, {}, VNCProtocol::PixelFormat::forColorDepth(depth),
                                             nullptr);
        framebuffer->setDelegate(&delegate);
    }
    std::array<uint8_t, 4> pixel(int x, int y) const {
        const uint8_t* p = framebuffer->surfaceAddress() + (y * framebuffer->size().width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    void decodeRaw(const VNCRegion& region, std::vector<uint8_t> bytes) {
        auto transport = std::make_shared<ScriptedTransport>(std::move(bytes), 7);
        TransportNetworkConnection connection(transport);
        RawEncoding().decode(region, *framebuffer, connection, *logger);
    }
};

}  // namespace

// Whatever pieces the bytes arrive in (cut inside pixels and rows, or with the next message already
// received behind them), depth 24 keeps them, forces alpha and takes exactly the rectangle's bytes.
TEST(Framebuffer, Depth24RawKeepsBytesAndForcesAlpha) {
    for (const size_t delivery : {1, 3, 7, 4096}) {
        SCOPED_TRACE(delivery);
        Fixture f(24, 4, 3);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(i * 3 + 1));
        bytes.insert(bytes.end(), {9, 9, 9, 9, 9});  // the next message
        auto transport = std::make_shared<ScriptedTransport>(std::move(bytes), delivery);
        TransportNetworkConnection connection(transport);
        RawEncoding().decode(VNCRegion(1, 1, 2, 2), *f.framebuffer, connection, *f.logger);
        EXPECT_EQ(transport->remaining(), 5u);
        EXPECT_EQ(f.pixel(1, 1), (std::array<uint8_t, 4>{1, 4, 7, 255}));
        EXPECT_EQ(f.pixel(2, 1), (std::array<uint8_t, 4>{13, 16, 19, 255}));
        EXPECT_EQ(f.pixel(1, 2), (std::array<uint8_t, 4>{25, 28, 31, 255}));
        EXPECT_EQ(f.pixel(2, 2), (std::array<uint8_t, 4>{37, 40, 43, 255}));
        EXPECT_EQ(f.pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));  // never written
        EXPECT_EQ(f.pixel(3, 1), (std::array<uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_EQ(f.delegate.regions, (std::vector<VNCRegion>{VNCRegion(1, 1, 2, 2)}));
        EXPECT_TRUE(f.framebuffer->hasBeenUpdatedAtLeastOnce());
    }
}

TEST(Framebuffer, ConvertsSixteenAndEightBitPixels) {
    Fixture sixteen(16, 2, 1);
    sixteen.decodeRaw(VNCRegion(0, 0, 2, 1), {0xFF, 0x7F, 0x1F, 0x00});  // white, then pure blue
    EXPECT_EQ(sixteen.pixel(0, 0), (std::array<uint8_t, 4>{0xF8, 0xF8, 0xF8, 0xFF}));
    EXPECT_EQ(sixteen.pixel(1, 0), (std::array<uint8_t, 4>{0xF8, 0x00, 0x00, 0xFF}));

    Fixture eight(8, 2, 1);
    eight.decodeRaw(VNCRegion(0, 0, 2, 1), {0x3F, 0x30});
    EXPECT_EQ(eight.pixel(0, 0), (std::array<uint8_t, 4>{0xC0, 0xC0, 0xC0, 0xFF}));
    EXPECT_EQ(eight.pixel(1, 0), (std::array<uint8_t, 4>{0x00, 0x00, 0xC0, 0xFF}));  // red only
}

TEST(Framebuffer, ColourMapEntriesReplaceArithmetic) {
    Fixture f(8, 3, 1);
    std::vector<std::array<uint16_t, 3>> colours(256, {0, 0, 0});
    colours[5] = {0x1200, 0x3400, 0x5600};
    f.framebuffer->setColourMapEntries(0, colours);
    f.framebuffer->setColourMapEntries(16, {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}, {0x8000, 0x8000, 0x8000}});
    f.decodeRaw(VNCRegion(0, 0, 3, 1), {5, 17, 15});
    EXPECT_EQ(f.pixel(0, 0), (std::array<uint8_t, 4>{0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(f.pixel(1, 0), (std::array<uint8_t, 4>{0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(f.pixel(2, 0), (std::array<uint8_t, 4>{0, 0, 0, 0xFF}));  // entry 15 untouched by the second message
}

TEST(Framebuffer, FillConvertsItsColourOnce) {
    Fixture f(16, 3, 3);
    const uint8_t red[] = {0x00, 0x7C};
    f.framebuffer->fillRegion(VNCRegion(0, 1, 3, 2), red);
    EXPECT_EQ(f.pixel(2, 2), (std::array<uint8_t, 4>{0, 0, 0xF8, 0xFF}));
    EXPECT_EQ(f.pixel(0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(Framebuffer, CopyRectOutsideTheScreenCopiesNothingButIsReported) {
    Fixture f(24, 4, 4);
    auto transport = std::make_shared<ScriptedTransport>(std::vector<uint8_t>{0, 3, 0, 0});  // source (3, 0)
    TransportNetworkConnection connection(transport);
    CopyRectEncoding().decode(VNCRegion(0, 0, 2, 2), *f.framebuffer, connection, *f.logger);
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0], "Invalid region: x: 3, y: 0; width: 2, height: 2");
    EXPECT_EQ(f.delegate.regions, (std::vector<VNCRegion>{VNCRegion(0, 0, 2, 2)}));
}

TEST(Framebuffer, OverlappingCopyBehavesLikeATemporaryBuffer) {
    for (uint8_t depth : {24, 16, 8}) {
        Fixture f(depth, 3, 4);
        const size_t bpp = f.framebuffer->sourceBytesPerPixel();
        std::vector<uint8_t> bytes(3 * 4 * bpp);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        f.decodeRaw(VNCRegion(0, 0, 3, 4), bytes);
        std::vector<std::array<uint8_t, 4>> before;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x) before.push_back(f.pixel(x, y));

        f.framebuffer->copyRegion(VNCRegion(0, 0, 3, 3), VNCRegion(0, 1, 3, 3));  // scroll down one row
        for (int y = 1; y < 4; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(f.pixel(x, y), before[(y - 1) * 3 + x]) << int(depth);
        f.framebuffer->copyRegion(VNCRegion(0, 1, 3, 3), VNCRegion(0, 0, 3, 3));  // and back up
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(f.pixel(x, y), before[y * 3 + x]) << int(depth);
    }
}

TEST(Framebuffer, BatchReportsEachRegionAtTheEndInOrder) {
    Fixture f(24, 4, 4);
    f.framebuffer->beginBatchingUpdates();
    f.decodeRaw(VNCRegion(0, 0, 1, 1), {1, 2, 3, 4});
    f.decodeRaw(VNCRegion(2, 2, 1, 1), {1, 2, 3, 4});
    EXPECT_TRUE(f.delegate.regions.empty());
    f.framebuffer->endBatchingUpdates();
    EXPECT_EQ(f.delegate.regions, (std::vector<VNCRegion>{VNCRegion(0, 0, 1, 1), VNCRegion(2, 2, 1, 1)}));
}

TEST(Framebuffer, DesktopSizeChangeOnlyWhenSizeOrScreensDiffer) {
    Fixture f(24, 4, 4);
    f.framebuffer->updateDesktopSize({4, 4}, {VNCScreen{1, VNCRegion(0, 0, 4, 4)}});
    EXPECT_TRUE(f.delegate.sizes.empty());
    f.framebuffer->updateDesktopSize({4, 4}, {VNCScreen{0, VNCRegion(0, 0, 4, 4)}});  // screen id differs
    f.framebuffer->updateDesktopSize({8, 4}, {});
    EXPECT_EQ(f.delegate.sizes, (std::vector<VNCSize>{{4, 4}, {8, 4}}));
}

TEST(Framebuffer, RawReadsFailAsTheTransportDoes) {
    Fixture f(24, 4, 4);
    EXPECT_THROW(f.decodeRaw(VNCRegion(0, 0, 2, 2), {1, 2, 3}), VNCError);  // stream ends early
    EXPECT_TRUE(f.delegate.regions.empty());
}
