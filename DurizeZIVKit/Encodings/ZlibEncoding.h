#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Encodings/ZlibPayloadReader.h"
#include "Encodings/ZlibStream.h"

#include <vector>

// Zlib (6): raw pixels deflated on one stream that lasts the connection's lifetime.
//
// Decoded in place, on the receive thread: inflating in order is the whole work, and handing the
// inflated pixels to a decode thread only adds a copy and a wake-up (measured slower, most on text).
class ZlibEncoding final : public VNCFrameEncoding {
public:
    static constexpr int32_t type = 6;
    static constexpr size_t payloadOverhead = 65536;  // payload bound: pixel bytes + this

    int32_t encodingType() const override { return type; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;

    ZlibStream& zStream() { return zStream_; }

private:
    ZlibStream zStream_{ZlibInflater::adaptive};  // whole bands of rows per call: ISA-L pays on large payloads
    ZlibPayloadReader reader_{0, ZlibPayloadReader::largeChunk};
    std::vector<uint8_t> band_;  // a band of rows, reused
};
