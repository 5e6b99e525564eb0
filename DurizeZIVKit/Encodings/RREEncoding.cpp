#include "Encodings/RREEncoding.h"

#include "Encodings/SubRectangleRegion.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>

namespace {

// Sub-rectangles are read in batches: one read per batch instead of five per sub-rectangle, and a
// buffer whose size does not depend on the count the server announces.
constexpr size_t batchMaximum = 1024;

std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

[[gnu::cold, gnu::noinline]] void logSubRectangle(VNCLogger& logger, uint32_t index, uint32_t count,
                                                  const RREEncoding::SubRectangle& sub, size_t bytesPerPixel) {
    const auto of = std::to_string(index) + "/" + std::to_string(count);
    logger.logDebug([&] { return "Receiving RRE Encoding Sub Rectangles " + of; });
    logger.logDebug([&] {
        return "Received RRE Encoding Sub Rectangle " + of + ": pixelValue: " + hex(sub.pixelValue, bytesPerPixel) +
               ", xPosition: " + std::to_string(sub.xPosition) + ", yPosition: " + std::to_string(sub.yPosition) +
               ", width: " + std::to_string(sub.width) + ", height: " + std::to_string(sub.height);
    });
}

}  // namespace

// Turns a batch of sub-rectangles read into buffer_ into fills; returns how many. The variants keep
// the loop free of tests that cannot change within a rectangle.
template <bool Compact, bool Debug>
size_t RREEncoding::resolve(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, VNCLogger& logger,
                            uint32_t firstIndex, uint32_t count, size_t batch) {
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    const size_t subRectangleBytes = bytesPerPixel + (Compact ? 4 : 8);
    const bool fourBytes = bytesPerPixel == 4;
    const uint8_t* p = buffer_.data();
    VNCFramebuffer::Fill* const out = fills_.data();
    size_t fills = 0;
    for (size_t k = 0; k < batch; ++k, p += subRectangleBytes) {
        const uint8_t* g = p + bytesPerPixel;
        SubRectangle sub{p, 0, 0, 0, 0};
        if constexpr (Compact) {
            sub.xPosition = g[0];
            sub.yPosition = g[1];
            sub.width = g[2];
            sub.height = g[3];
        } else {
            sub.xPosition = static_cast<uint16_t>(g[0] << 8 | g[1]);
            sub.yPosition = static_cast<uint16_t>(g[2] << 8 | g[3]);
            sub.width = static_cast<uint16_t>(g[4] << 8 | g[5]);
            sub.height = static_cast<uint16_t>(g[6] << 8 | g[7]);
        }
        if constexpr (Debug) logSubRectangle(logger, firstIndex + static_cast<uint32_t>(k), count, sub, bytesPerPixel);
        // Placed relative to the rectangle, checked only against the framebuffer.
        if (auto region = subRectangleRegion(framebuffer, size_t(rectangle.x()) + sub.xPosition,
                                             size_t(rectangle.y()) + sub.yPosition, sub.width, sub.height)) {
            const uint32_t pixel = fourBytes ? 0xFF000000u | p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                             : framebuffer.destinationPixel(p);
            out[fills++] = {*region, pixel};
        }
    }
    return fills;
}

void RREEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                         TransportNetworkConnection& connection, VNCLogger& logger) {
    logger.logDebug([] { return std::string("Beginning to read RRE Encoding"); });
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    const uint32_t count = connection.readUInt32();
    uint8_t background[4];
    connection.readExact(background, bytesPerPixel, 1, bytesPerPixel);
    logger.logDebug([&] { return "Received RRE Encoding number of sub rectangles: " + std::to_string(count); });

    framebuffer.fillRegionConverted(rectangle, framebuffer.destinationPixel(background));

    const bool compact = encodingType_ == coRRE;
    const size_t geometryBytes = compact ? 4 : 8;
    const size_t subRectangleBytes = bytesPerPixel + geometryBytes;
    if (buffer_.size() < batchMaximum * subRectangleBytes) buffer_.resize(batchMaximum * subRectangleBytes);
    fills_.resize(batchMaximum);

    for (uint32_t done = 0; done < count;) {
        const size_t batch = std::min<size_t>(batchMaximum, count - done);
        connection.readExact(buffer_.data(), batch * subRectangleBytes, 1, batch * subRectangleBytes);
        const uint32_t first = done + 1;
        const size_t fills =
            logger.isDebugLoggingEnabled
                ? (compact ? resolve<true, true>(rectangle, framebuffer, logger, first, count, batch)
                           : resolve<false, true>(rectangle, framebuffer, logger, first, count, batch))
                : (compact ? resolve<true, false>(rectangle, framebuffer, logger, first, count, batch)
                           : resolve<false, false>(rectangle, framebuffer, logger, first, count, batch));
        // The whole batch under one lock, taken after the read so the screen is never locked while the server
        // is slow.
        framebuffer.fillRegionsConverted({fills_.data(), fills});
        done += static_cast<uint32_t>(batch);
    }
    framebuffer.reportUpdatedRegion(rectangle);
}
