/*
 * Builds shared, read-only cursors: one empty cursor that every caller of empty() shares, or a
 * cursor over caller-supplied 8-bit RGBA pixels.
 */
#include "Framebuffer/VNCCursor.h"

std::shared_ptr<const VNCCursor> VNCCursor::empty() {
    static const auto shared = std::make_shared<const VNCCursor>();
    return shared;
}

std::shared_ptr<const VNCCursor> VNCCursor::make(std::vector<uint8_t> rgba, VNCSize size, VNCPoint hotspot) {
    auto cursor = std::make_shared<VNCCursor>();
    cursor->isEmpty = false;
    cursor->imageData = std::move(rgba);
    cursor->size = size;
    cursor->hotspot = hotspot;
    cursor->bitsPerComponent = 8;
    cursor->bitsPerPixel = 32;
    cursor->bytesPerPixel = 4;
    // Rows are packed at four bytes per pixel, so a 16-pixel-wide cursor has 64-byte rows.
    cursor->bytesPerRow = 4 * size.width;
    return cursor;
}
