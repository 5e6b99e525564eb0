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
    const size_t bytesPerPixel = framebuffer.sourceBytesPerPixel();
    // Destination pixels; they carry over from tile to tile within the rectangle.
    std::optional<uint32_t> background;
    std::optional<uint32_t> foreground;

    for (size_t tileY = 0; tileY < rectangle.height(); tileY += tileSize) {
        const size_t tileHeight = std::min(tileSize, rectangle.height() - tileY);
        for (size_t tileX = 0; tileX < rectangle.width(); tileX += tileSize) {
            const size_t tileWidth = std::min(tileSize, rectangle.width() - tileX);
            // Inside the framebuffer (the caller checked the rectangle), so within 16 bits.
            const size_t originX = rectangle.x() + tileX;
            const size_t originY = rectangle.y() + tileY;
            const VNCRegion tile(static_cast<uint16_t>(originX), static_cast<uint16_t>(originY),
                                 static_cast<uint16_t>(tileWidth), static_cast<uint16_t>(tileHeight));
            const uint8_t subencoding = connection.readUInt8();

            if (subencoding & raw) {
                const size_t length = tileWidth * tileHeight * bytesPerPixel;
                connection.readExact(rawTile_.data(), length, 1, chunkMaximum);
                framebuffer.updateRegion(tile, rawTile_.data());
                framebuffer.reportUpdatedRegion(tile);
                continue;
            }

            // Background, foreground and the sub-rectangle count arrive back to back: one read.
            uint8_t header[4 + 4 + 1];
            const size_t headerLength = ((subencoding & backgroundSpecified) ? bytesPerPixel : 0) +
                                        ((subencoding & foregroundSpecified) ? bytesPerPixel : 0) +
                                        ((subencoding & anySubrects) ? 1 : 0);
            if (headerLength > 0) connection.readExact(header, headerLength, 1, headerLength);
            const uint8_t* field = header;
            if (subencoding & backgroundSpecified) {
                background = framebuffer.destinationPixel(field);
                field += bytesPerPixel;
            }
            if (subencoding & foregroundSpecified) {
                foreground = framebuffer.destinationPixel(field);
                field += bytesPerPixel;
            }
            const size_t count = (subencoding & anySubrects) ? *field : 0;
            if (count == 0) {
                if (background) framebuffer.fillRegionConverted(tile, *background);
                continue;
            }

            const bool coloured = subencoding & subrectsColoured;
            const size_t subrectLength = (coloured ? bytesPerPixel : 0) + 2;
            connection.readExact(subrects_.data(), count * subrectLength, 1, count * subrectLength);

            // The background and every sub-rectangle go to the framebuffer in order, under one lock for
            // the tile. Without a background the tile keeps its old pixels, and a sub-rectangle may
            // reach past its tile (checked against the framebuffer like any fill).
            size_t fills = 0;
            if (background) fills_[fills++] = {tile, *background};
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* entry = subrects_.data() + i * subrectLength;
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
            framebuffer.fillRegionsConverted({fills_.data(), fills});
        }
    }
    framebuffer.reportUpdatedRegion(rectangle);
}
