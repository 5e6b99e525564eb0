#pragma once

#include "Encodings/VNCFrameEncoding.h"

class DesktopSizeEncoding final : public VNCReceivablePseudoEncoding {
public:
    int32_t encodingType() const override { return -223; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
};

class ExtendedDesktopSizeEncoding final : public VNCReceivablePseudoEncoding {
public:
    int32_t encodingType() const override { return -308; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
};
