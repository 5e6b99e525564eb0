#pragma once

#include "Framebuffer/VNCGeometry.h"

#include <cstdint>

class TransportNetworkConnection;
class VNCFramebuffer;
class VNCLogger;

// One rectangle decoder per encoding. Decoders read only through the connection's framing reads
// and write only through the framebuffer's update, fill and copy operations. They run on the
// receive thread, one rectangle at a time, and may keep state across rectangles (zlib streams).
class VNCFrameEncoding {
public:
    virtual ~VNCFrameEncoding() = default;
    virtual int32_t encodingType() const = 0;
    // The rectangle lies inside the framebuffer (checked by the caller).
    virtual void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                        VNCLogger& logger) = 0;
};

// A pseudo-encoding that arrives as a rectangle carrying something other than pixels.
class VNCReceivablePseudoEncoding {
public:
    virtual ~VNCReceivablePseudoEncoding() = default;
    virtual int32_t encodingType() const = 0;
    virtual void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                        VNCLogger& logger) = 0;
};
