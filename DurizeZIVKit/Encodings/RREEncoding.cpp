#include "Encodings/RREEncoding.h"

#include "Encodings/SubRectangleFill.h"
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
        size_t fills = 0;
        for (size_t k = 0; k < batch; ++k) {
            const uint8_t* p = buffer_.data() + k * subRectangleBytes;
            const uint8_t* g = p + bytesPerPixel;
            SubRectangle sub{p, 0, 0, 0, 0};
            if (compact) {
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
            if (logger.isDebugLoggingEnabled) [[unlikely]] {
                logSubRectangle(logger, done + static_cast<uint32_t>(k) + 1, count, sub, bytesPerPixel);
            }
            // Placed relative to the rectangle, checked only against the framebuffer.
            if (auto region = subRectangleRegion(framebuffer, size_t(rectangle.x()) + sub.xPosition,
                                                 size_t(rectangle.y()) + sub.yPosition, sub.width, sub.height)) {
                fills_[fills++] = {*region, framebuffer.destinationPixel(sub.pixelValue)};
            }
        }
        // The whole batch under one lock, taken after the read so the screen is never locked while the server
        // is slow.
        framebuffer.fillRegionsConverted({fills_.data(), fills});
        done += static_cast<uint32_t>(batch);
    }
    framebuffer.reportUpdatedRegion(rectangle);
}
