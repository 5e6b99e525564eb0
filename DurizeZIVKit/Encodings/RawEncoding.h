/*
 * Declares the decoder for encoding 0, whose rectangles carry uncompressed pixels; decode()
 * chooses between an in-place path and a banded path that share buffer_.
 */
#pragma once

#include "Encodings/VNCFrameEncoding.h"

#include <vector>

class RawEncoding final : public VNCFrameEncoding {
public:
    // Largest single read from the transport on either path.
    static constexpr size_t chunkMaximum = 16384;
    int32_t encodingType() const override { return 0; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;

private:
    void decodeInPlace(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection);
    void decodeInBands(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection);

    std::vector<uint8_t> buffer_;  // reused across rectangles
};
