#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Encodings/ZlibPayloadReader.h"
#include "Encodings/ZlibStream.h"

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

// Tight (7): a control byte picks a solid fill, a JPEG image, or pixel data deflated on one of four
// streams, optionally after a palette or gradient filter. The streams last as long as the decoder
// (the connection) and are reset only by the control byte's reset bits.
class JPEGDecompressor;

class TightEncoding final : public VNCFrameEncoding {
public:
    static constexpr int32_t type = 7;
    static constexpr size_t streamCount = 4;
    static constexpr size_t minimumCompressedLength = 12;  // shorter blocks are sent as they are
    static constexpr size_t chunkMaximum = 16384;
    static constexpr size_t payloadOverhead = 65536;  // compressed block bound: block length + this

    TightEncoding();
    ~TightEncoding() override;
    TightEncoding(const TightEncoding&) = delete;
    TightEncoding& operator=(const TightEncoding&) = delete;

    int32_t encodingType() const override { return type; }
    void decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                VNCLogger& logger) override;
    VNCStaging stage(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                     VNCLogger& logger, VNCStagingBuffer& staging) override;
    void decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t> bytes,
                      TransportNetworkConnection& stagedConnection, VNCLogger& logger) override;

    ZlibStream& zStream(size_t index) { return zStreams_.at(index); }

private:
    class PixelFormat;

    void decodeFill(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                    const PixelFormat& format);
    void decodeJPEG(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, TransportNetworkConnection& connection,
                    const PixelFormat& format);
    void decodeBasic(uint8_t control, const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                     TransportNetworkConnection& connection, const PixelFormat& format);
    void decodePalette(const VNCRegion& rectangle, TransportNetworkConnection& connection, size_t stream,
                       const PixelFormat& format);
    void decodeGradient(const VNCRegion& rectangle, TransportNetworkConnection& connection, size_t stream,
                        const PixelFormat& format);
    void resetStreams(uint8_t control, VNCLogger& logger);
    // Reads a block of `length` bytes into data_: as it is below 12 bytes, inflated on `stream` above.
    void readBlock(TransportNetworkConnection& connection, size_t length, size_t stream);

    std::array<ZlibStream, streamCount> zStreams_;
    ZlibPayloadReader reader_;
    std::vector<uint8_t> data_;     // one block, reused
    std::vector<uint32_t> pixels_;  // one rectangle in destination pixels, reused
    std::vector<uint8_t> jpeg_;     // one JPEG image, reused
    std::array<uint8_t, 256 * 4> paletteBytes_{};
    std::array<uint32_t, 256> palette_{};
    std::unique_ptr<JPEGDecompressor> jpegDecompressor_;  // the connection's one, created on first use
    // While decoding staged bytes: every block is inflated already, and other threads may decode beside this one.
    bool blocksInflated_ = false;
};
