#pragma once

#include "Encodings/VNCFrameEncoding.h"

// QEMU's extended key events: an empty rectangle by which the server says it takes key events
// with scan codes.
class ExtendedKeyEventEncoding final : public VNCReceivablePseudoEncoding {
public:
    int32_t encodingType() const override { return -258; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
};
