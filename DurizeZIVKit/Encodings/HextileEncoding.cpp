#include "Encodings/HextileEncoding.h"

#include "Encodings/SubRectangleRegion.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <optional>

void HextileEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                             TransportNetworkConnection& connection, VNCLogger& logger) {
    logger.logDebug([] { return std::string("Beginning to read Hextile Encoding"); });
    // Tiles are read where the transport holds them, and their fills and raw pixels go to the framebuffer in
    // order, many tiles under one lock: per tile, only the parsing is left.
    TileReader in(connection);
    pendingFills_ = 0;
    try {
        decodeTiles(rectangle, framebuffer, in);
    } catch (...) {
        flushFills(framebuffer);  // the tiles before a failure stay painted
        throw;
    }
    flushFills(framebuffer);
    framebuffer.reportUpdatedRegion(rectangle);
}

void HextileEncoding::flushFills(VNCFramebuffer& framebuffer) {
    if (pendingFills_ > 0) framebuffer.fillRegionsConverted({fills_.data(), pendingFills_});
    pendingFills_ = 0;
}

const uint8_t* HextileEncoding::take(TileReader& in, VNCFramebuffer& framebuffer, size_t length) {
    // Waiting raw tiles point at earlier pieces, which a read replaces.
    if (!in.holds(length)) flushFills(framebuffer);
    return in.take(length);
}

void HextileEncoding::decodeTiles(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TileReader& in) {
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    // Destination pixels; they carry over from tile to tile within the rectangle.
    std::optional<uint32_t> background;
    std::optional<uint32_t> foreground;
    size_t& fills = pendingFills_;
    for (size_t tileY = 0; tileY < rectangle.height(); tileY += tileSize) {
        const size_t tileHeight = std::min(tileSize, rectangle.height() - tileY);
        for (size_t tileX = 0; tileX < rectangle.width(); tileX += tileSize) {
            const size_t tileWidth = std::min(tileSize, rectangle.width() - tileX);
            // Inside the framebuffer (the caller checked the rectangle), so within 16 bits.
            const size_t originX = rectangle.x() + tileX;
            const size_t originY = rectangle.y() + tileY;
            const VNCRegion tile(static_cast<uint16_t>(originX), static_cast<uint16_t>(originY),
                                 static_cast<uint16_t>(tileWidth), static_cast<uint16_t>(tileHeight));
            const uint8_t subencoding = *take(in, framebuffer, 1);

            if (subencoding & raw) {
                const uint8_t* pixels = take(in, framebuffer, tileWidth * tileHeight * bytesPerPixel);
                if (fills + 1 > fills_.size()) flushFills(framebuffer);
                fills_[fills++] = {tile, 0, pixels};
                continue;
            }

            // Background, foreground and the sub-rectangle count arrive back to back.
            const size_t headerLength = ((subencoding & backgroundSpecified) ? bytesPerPixel : 0) +
                                        ((subencoding & foregroundSpecified) ? bytesPerPixel : 0) +
                                        ((subencoding & anySubrects) ? 1 : 0);
            const uint8_t* field = headerLength > 0 ? take(in, framebuffer, headerLength) : nullptr;
            if (subencoding & backgroundSpecified) {
                background = framebuffer.destinationPixel(field);
                field += bytesPerPixel;
            }
            if (subencoding & foregroundSpecified) {
                foreground = framebuffer.destinationPixel(field);
                field += bytesPerPixel;
            }
            const size_t count = (subencoding & anySubrects) ? *field : 0;
            // Without a background the tile keeps its old pixels.
            if (fills + 1 + count > fills_.size()) flushFills(framebuffer);
            if (background) fills_[fills++] = {tile, *background};
            if (count == 0) continue;

            const bool coloured = subencoding & subrectsColoured;
            const size_t subrectLength = (coloured ? bytesPerPixel : 0) + 2;
            const uint8_t* entry = take(in, framebuffer, count * subrectLength);
            // A sub-rectangle may reach past its tile: it is checked against the framebuffer like any fill.
            for (size_t i = 0; i < count; ++i, entry += subrectLength) {
                std::optional<uint32_t> colour = foreground;
                if (coloured) colour = framebuffer.destinationPixel(entry);  // this sub-rectangle only
                if (!colour) continue;
                const uint8_t* g = entry + subrectLength - 2;
                const size_t x = g[0] >> 4, y = g[0] & 15;
                const auto width = static_cast<uint16_t>((g[1] >> 4) + 1u);
                const auto height = static_cast<uint16_t>((g[1] & 15) + 1u);
                if (auto region = subRectangleRegion(framebuffer, originX + x, originY + y, width, height)) {
                    fills_[fills++] = {*region, *colour};
                }
            }
        }
    }
}
