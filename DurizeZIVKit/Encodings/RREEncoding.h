#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"

#include <vector>

// RRE (2) and CoRRE (4): a background and a list of solid sub-rectangles. One type serves both; they
// differ only in the width of the sub-rectangle geometry (16 or 8 bits per value).
class RREEncoding final : public VNCFrameEncoding {
public:
    static constexpr int32_t rre = 2;
    static constexpr int32_t coRRE = 4;

    struct SubRectangle {
        const uint8_t* pixelValue;
        uint16_t xPosition, yPosition, width, height;
    };

    explicit RREEncoding(int32_t encodingType) : encodingType_(encodingType) {}
    int32_t encodingType() const override { return encodingType_; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;

private:
    template <bool Compact, bool Debug>
    size_t resolve(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, VNCLogger& logger, uint32_t firstIndex,
                   uint32_t count, size_t batch);

    int32_t encodingType_;
    std::vector<uint8_t> buffer_;              // a batch of sub-rectangles, reused
    std::vector<VNCFramebuffer::Fill> fills_;  // the same batch, resolved
};
