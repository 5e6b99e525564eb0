#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"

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
    // Largest tile payloads: a raw tile of 4-byte pixels, 255 coloured sub-rectangles.
    std::array<uint8_t, tileSize * tileSize * 4> rawTile_{};
    std::array<uint8_t, 255 * (4 + 2)> subrects_{};
    std::array<VNCFramebuffer::Fill, 1 + 255> fills_{};  // a tile's background and sub-rectangles
};
