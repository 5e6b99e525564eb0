#include "Encodings/CursorEncoding.h"

#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

void CursorEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                            TransportNetworkConnection& connection, VNCLogger& logger) {
    const size_t width = rectangle.width();
    const size_t height = rectangle.height();
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    const size_t pixelBytes = width * height * bytesPerPixel;
    if (pixelBytes == 0) {
        framebuffer.didUpdateCursor(VNCCursor::empty());
        return;
    }
    const size_t maskRowBytes = (width + 7) / 8;
    const size_t maskBytes = maskRowBytes * height;
    if (pixelBytes + maskBytes > maximumDataLength) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);

    logger.logDebug([] { return std::string("Receiving Cursor data"); });
    std::vector<uint8_t> data = connection.read(pixelBytes + maskBytes);
    logger.logDebug([] { return std::string("Finished receiving Cursor data"); });

    const uint8_t* mask = data.data() + pixelBytes;
    std::vector<uint8_t> image(width * height * 4);
    bool anyOpaque = false;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const size_t index = y * width + x;
            const auto colour = framebuffer.convert(data.data() + index * bytesPerPixel);
            uint8_t* out = image.data() + index * 4;
            out[0] = colour.red;
            out[1] = colour.green;
            out[2] = colour.blue;
            const bool opaque = (mask[y * maskRowBytes + x / 8] >> (7 - x % 8)) & 1;
            out[3] = opaque ? 255 : 0;
            anyOpaque |= opaque;
        }
    }
    if (!anyOpaque) {
        framebuffer.didUpdateCursor(VNCCursor::empty());
        return;
    }
    framebuffer.didUpdateCursor(VNCCursor::make(std::move(image), rectangle.size, rectangle.location));
}
