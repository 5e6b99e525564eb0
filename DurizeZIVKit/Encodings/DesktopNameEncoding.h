#pragma once

#include "Encodings/VNCFrameEncoding.h"

class DesktopNameEncoding final : public VNCReceivablePseudoEncoding {
public:
    int32_t encodingType() const override { return -307; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
};
