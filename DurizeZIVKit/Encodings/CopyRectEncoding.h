#pragma once

#include "Encodings/VNCFrameEncoding.h"

class CopyRectEncoding final : public VNCFrameEncoding {
public:
    int32_t encodingType() const override { return 1; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
    VNCStaging stage(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                     VNCLogger& logger, VNCStagingBuffer& staging) override;
};
