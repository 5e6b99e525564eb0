#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Encodings/ZlibPayloadReader.h"
#include "Encodings/ZlibStream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Framebuffer/VNCFramebuffer.h"

// ZRLE (16): 64 × 64 tiles of raw, solid, packed-palette or run-length data, all inflated from one
// stream that lasts the connection's lifetime. Decoded only at colour depth 24, where a CPIXEL is the
// three bytes blue, green, red of a 4-byte pixel.
class ZRLEEncoding final : public VNCFrameEncoding {
public:
    static constexpr int32_t type = 16;
    static constexpr size_t tileSize = 64;
    static constexpr size_t bytesPerCPixel = 3;
    static constexpr size_t payloadOverhead = 65536;  // payload bound: width × height × 8 + this
    // Rectangles whose tiles may take less than this are inflated whole before their tiles are read.
    static constexpr size_t wholePayloadLimit = size_t(32) << 20;

    ZRLEEncoding();
    int32_t encodingType() const override { return type; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
    VNCStaging stage(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                     VNCLogger& logger, VNCStagingBuffer& staging) override;
    void decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t> bytes,
                      TransportNetworkConnection& stagedConnection, VNCLogger& logger) override;

    ZlibStream& zStream() { return zStream_; }

    // The most inflated bytes a rectangle's tiles can take: a plain run-length tile of one-pixel runs
    // (4 bytes a pixel), plus each tile's subencoding and largest palette.
    static size_t tileDataBound(const VNCRegion& rectangle);

private:
    // Inflates the payload begun into `out` (bound + 1 bytes); more than `bound` fails.
    size_t inflateWhole(uint8_t* out, size_t bound);
    void decodeTiles(const VNCRegion& rectangle, VNCFramebuffer& framebuffer);
    void decodeTile(const VNCRegion& tile, VNCFramebuffer& framebuffer);
    void decodePackedPalette(size_t paletteSize, size_t width, size_t height);
    void decodePlainRLE(size_t pixels);
    void decodePaletteRLE(size_t paletteSize, size_t pixels);
    void readPalette(size_t paletteSize);
    size_t readRunLength(size_t remaining, bool paletteRun);

    ZlibStream zStream_;
    ZlibPayloadReader reader_;
    std::array<uint32_t, 128> palette_{};
    // Tiles waiting for the framebuffer, written many under one lock: solid ones as fills, the others
    // from their slot of pending_, one tile of destination pixels each.
    static constexpr size_t tilesPerWrite = 16;
    void writeTiles(VNCFramebuffer& framebuffer);
    std::array<VNCFramebuffer::Fill, tilesPerWrite> waiting_{};
    size_t waitingCount_ = 0;
    std::vector<uint32_t> pending_;
    uint32_t* tile_ = nullptr;  // the slot of the tile being decoded
    std::unique_ptr<uint8_t[]> inflated_;  // one rectangle's tiles, inflated whole, reused
    size_t inflatedCapacity_ = 0;
};
