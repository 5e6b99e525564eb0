#pragma once

#include "Encodings/VNCFrameEncoding.h"

#include <cstddef>

class CursorEncoding final : public VNCReceivablePseudoEncoding {
public:
    static constexpr size_t maximumDataLength = 4194304;  // pixels and mask together
    int32_t encodingType() const override { return -239; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
};
