#pragma once

#include "Encodings/VNCStagingBuffer.h"
#include "Framebuffer/VNCGeometry.h"

#include <cstdint>
#include <span>

class TransportNetworkConnection;
class VNCFramebuffer;
class VNCLogger;

// One rectangle decoder per encoding. Decoders read only through the connection's framing reads
// and write only through the framebuffer's update, fill and copy operations. decode() and stage()
// run on the receive thread, one rectangle at a time, and may keep state across rectangles (zlib
// streams). decodeStaged() runs on a decode thread, on that thread's own instance of the decoder.
class VNCFrameEncoding {
public:
    virtual ~VNCFrameEncoding() = default;
    virtual int32_t encodingType() const = 0;
    // The rectangle lies inside the framebuffer (checked by the caller).
    virtual void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                        VNCLogger& logger) = 0;

    // Takes the rectangle's bytes off the wire and does there whatever must follow the stream's
    // order (inflating), so that the rest can be decoded on another thread. A decoder that returns
    // inPlace after reading bytes must decode correctly when decode() reads those bytes first again;
    // one whose staged bytes are not wire bytes returns inPlace only before reading any.
    virtual VNCStaging stage(const VNCRegion&, VNCFramebuffer&, TransportNetworkConnection&, VNCLogger&,
                             VNCStagingBuffer&) {
        return VNCStaging::inPlace;
    }
    // Decodes what stage() left. `stagedConnection` reads `bytes`; decoders that staged wire bytes
    // decode from it as from the wire and must read it to its end.
    virtual void decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t> bytes,
                              TransportNetworkConnection& stagedConnection, VNCLogger& logger);
};

// A pseudo-encoding that arrives as a rectangle carrying something other than pixels.
class VNCReceivablePseudoEncoding {
public:
    virtual ~VNCReceivablePseudoEncoding() = default;
    virtual int32_t encodingType() const = 0;
    virtual void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                        VNCLogger& logger) = 0;
};
