#pragma once

#include "Encodings/InPlaceReader.h"
#include "Encodings/VNCFrameEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"

#include <algorithm>
#include <array>
#include <cstdint>

// Hextile (5): 16 × 16 tiles, each raw or a background with small solid sub-rectangles.
class HextileEncoding final : public VNCFrameEncoding {
public:
    static constexpr int32_t type = 5;
    static constexpr size_t tileSize = 16;
    static constexpr size_t chunkMaximum = 16384;

    enum SubencodingBits : uint8_t {
        raw = 1,
        backgroundSpecified = 2,
        foregroundSpecified = 4,
        anySubrects = 8,
        subrectsColoured = 16,
    };

    int32_t encodingType() const override { return type; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;

private:
    // The largest piece of a tile: a raw tile of 4-byte pixels, or 255 coloured sub-rectangles.
    using TileReader = InPlaceReader<std::max<size_t>(tileSize * tileSize * 4, 255 * (4 + 2))>;
    void decodeTiles(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TileReader& in);
    void flushFills(VNCFramebuffer& framebuffer);
    const uint8_t* take(TileReader& in, VNCFramebuffer& framebuffer, size_t length);

    // Fills waiting for the framebuffer: backgrounds, sub-rectangles and raw tiles of many tiles, in order.
    std::array<VNCFramebuffer::Fill, 4096> fills_{};
    size_t pendingFills_ = 0;
};
