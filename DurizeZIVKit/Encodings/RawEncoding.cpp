#include "Encodings/RawEncoding.h"

#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>

void RawEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                         TransportNetworkConnection& connection, VNCLogger& logger) {
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    const size_t rowBytes = size_t(rectangle.width()) * bytesPerPixel;
    const size_t n = rowBytes * rectangle.height();
    if (n == 0) {
        logger.logDebug([] { return std::string("Nothing to RAW download, skipping"); });
        return;
    }
    if (!framebuffer.needsColorConversion() && framebuffer.isValid(rectangle)) {
        decodeInPlace(rectangle, framebuffer, connection);
    } else {
        decodeInBands(rectangle, framebuffer, connection);
    }
    framebuffer.reportUpdatedRegion(rectangle);
}

// Pixels that need no conversion are written once: what already waits in the transport's buffer goes
// from there into the framebuffer, and the rest is read in chunks that go straight in after it.
void RawEncoding::decodeInPlace(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                TransportNetworkConnection& connection) {
    framebuffer.logger().logDebug([&] { return "Framebuffer Update Region " + rectangle.description(); });
    size_t left = size_t(rectangle.width()) * 4 * rectangle.height();
    size_t row = 0, offset = 0;
    if (buffer_.size() < chunkMaximum) buffer_.resize(chunkMaximum);
    while (left > 0) {
        if (const auto waiting = connection.bufferedBytes(); !waiting.empty()) {
            const auto run = waiting.first(std::min(waiting.size(), left));
            framebuffer.writeRun(rectangle, row, offset, run);
            connection.consumeBuffered(run.size());
            left -= run.size();
            continue;
        }
        const size_t chunk = connection.readChunk(1, std::min(left, chunkMaximum), buffer_.data());
        framebuffer.writeRun(rectangle, row, offset, {buffer_.data(), chunk});
        left -= chunk;
    }
}

// Read and write in bands of whole rows so a large rectangle never needs a buffer of its full size
// (at most 64 KiB × 4 bytes per row). The bytes consumed are exactly those of the rectangle.
void RawEncoding::decodeInBands(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                TransportNetworkConnection& connection) {
    const size_t rowBytes = size_t(rectangle.width()) * framebuffer.sourceBytesPerPixel();
    const size_t rowsPerBand = std::max<size_t>(1, (256 * 1024) / rowBytes);
    const size_t bandRows = std::min<size_t>(rowsPerBand, rectangle.height());
    if (buffer_.size() < bandRows * rowBytes) buffer_.resize(bandRows * rowBytes);
    for (size_t row = 0; row < rectangle.height(); row += bandRows) {
        const size_t rows = std::min(bandRows, rectangle.height() - row);
        connection.readExact(buffer_.data(), rows * rowBytes, 1, chunkMaximum);
        framebuffer.updateRegion(VNCRegion(rectangle.x(), static_cast<uint16_t>(rectangle.y() + row), rectangle.width(),
                                           static_cast<uint16_t>(rows)),
                                 buffer_.data());
    }
}
