#include "Encodings/RawEncoding.h"

#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

void RawEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                         TransportNetworkConnection& connection, VNCLogger& logger) {
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    const size_t rowBytes = size_t(rectangle.width()) * bytesPerPixel;
    const size_t n = rowBytes * rectangle.height();
    if (n == 0) {
        logger.logDebug([] { return std::string("Nothing to RAW download, skipping"); });
        return;
    }
    // Read and write in bands of whole rows so a large rectangle never needs a buffer of its full
    // size (at most 64 KiB × 4 bytes per row). The bytes consumed are exactly those of the rectangle.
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
    framebuffer.reportUpdatedRegion(rectangle);
}
