#include "Encodings/TightEncoding.h"

#include "Encodings/JPEGDecompressor.h"
#include "Encodings/PackedPixels.h"

#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void failInvalidData() { throw VNCError::protocol(VNCProtocolError::Kind::invalidData); }
[[noreturn]] void failNotImplemented(std::string feature) {
    throw VNCError(VNCProtocolError::notImplemented(std::move(feature)));
}

// 1 to 3 bytes, least significant group first; the third byte carries 8 bits.
size_t readCompactLength(TransportNetworkConnection& connection) {
    uint8_t byte = connection.readUInt8();
    size_t length = byte & 0x7F;
    if (byte & 0x80) {
        byte = connection.readUInt8();
        length |= size_t(byte & 0x7F) << 7;
        if (byte & 0x80) length |= size_t(connection.readUInt8()) << 14;
    }
    return length;
}

// A JPEG never needs more than 6 bytes per pixel of whole 16 × 16 blocks plus its tables; anything
// longer is not an image of this rectangle.
size_t jpegBound(const VNCRegion& rectangle) {
    const auto pad = [](size_t v) { return (v + 15) / 16 * 16; };
    return pad(rectangle.width()) * pad(rectangle.height()) * 6 + 65536;
}

}  // namespace

// How the rectangle's TPIXELs become destination pixels.
class TightEncoding::PixelFormat {
public:
    explicit PixelFormat(const VNCFramebuffer& framebuffer) : framebuffer_(framebuffer) {
        const auto& s = framebuffer.sourceProperties();
        trueColor24_ =
            s.bitsPerPixel == 32 && s.colorDepth == 24 && s.redMax == 255 && s.greenMax == 255 && s.blueMax == 255;
        tpixelSize_ = trueColor24_ ? 3 : size_t(s.bytesPerPixel);
        redShift_ = unsigned(s.redShift);
        greenShift_ = unsigned(s.greenShift);
        blueShift_ = unsigned(s.blueShift);
        standardShifts_ = redShift_ == 16 && greenShift_ == 8 && blueShift_ == 0;
        gradientSupported_ = (s.bitsPerPixel >= 24 && s.bitsPerPixel <= 31) || trueColor24_;
    }

    bool isTrueColor24() const { return trueColor24_; }
    bool gradientSupported() const { return gradientSupported_; }
    size_t tpixelSize() const { return tpixelSize_; }

    // A 3-byte TPIXEL (red, green, blue) widened to the 32-bit source pixel, whose first three bytes
    // the framebuffer keeps as blue, green, red.
    uint32_t widened(const uint8_t* p) const {
        const uint64_t value =
            uint64_t(p[0]) << redShift_ | uint64_t(p[1]) << greenShift_ | uint64_t(p[2]) << blueShift_;
        return 0xFF000000u | static_cast<uint32_t>(value & 0xFFFFFF);
    }

    uint32_t destination(const uint8_t* p) const {
        return tpixelSize_ == 3 ? widened(p) : framebuffer_.destinationPixel(p);
    }

    void convert(const uint8_t* in, uint32_t* out, size_t count) const {
        if (tpixelSize_ != 3) {
            framebuffer_.convertRow(in, out, count);
        } else if (standardShifts_) {
            for (size_t i = 0; i < count; ++i, in += 3) {
                out[i] = 0xFF000000u | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
            }
        } else {
            for (size_t i = 0; i < count; ++i, in += 3) out[i] = widened(in);
        }
    }

private:
    const VNCFramebuffer& framebuffer_;
    bool trueColor24_ = false;
    bool standardShifts_ = false;
    bool gradientSupported_ = false;
    size_t tpixelSize_ = 0;
    // Shifts come from the engine's own formats; kept below 64 bits by the widening arithmetic.
    unsigned redShift_ = 0, greenShift_ = 0, blueShift_ = 0;
};

// Blocks are inflated whole, in large calls: what ISA-L is fastest at; small ones go to zlib.
TightEncoding::TightEncoding()
    : zStreams_{ZlibStream(ZlibInflater::adaptive), ZlibStream(ZlibInflater::adaptive),
                ZlibStream(ZlibInflater::adaptive), ZlibStream(ZlibInflater::adaptive)},
      reader_(0, ZlibPayloadReader::largeChunk) {}

TightEncoding::~TightEncoding() = default;

void TightEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                           TransportNetworkConnection& connection, VNCLogger& logger) {
    if (rectangle.width() == 0 || rectangle.height() == 0) {
        logger.logDebug([] { return std::string("Nothing to Tight decode, skipping"); });
        return;
    }
    if (framebuffer.sourceProperties().usesColorMap) {
        failNotImplemented("Tight encoding for non-true-color pixel formats");
    }
    const PixelFormat format(framebuffer);
    const uint8_t control = connection.readUInt8();
    if (!blocksInflated_) resetStreams(control, logger);
    switch (control >> 4) {
    case 0x8: decodeFill(rectangle, framebuffer, connection, format); break;
    case 0x9: decodeJPEG(rectangle, framebuffer, connection, format); break;
    case 0xA: failNotImplemented("Tight PNG subencoding");
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE:
    case 0xF: failNotImplemented("Tight subencoding " + std::to_string(control & 0xF0));
    default: decodeBasic(control, rectangle, framebuffer, connection, format); break;
    }
}

void TightEncoding::resetStreams(uint8_t control, VNCLogger& logger) {
    for (size_t i = 0; i < streamCount; ++i) {
        if (control & (1u << i)) {
            logger.logDebug([&] { return "Resetting Tight Encoding zStream at index " + std::to_string(i); });
            zStreams_[i].reset();
        }
    }
}

namespace {

// readCompactLength, keeping the bytes read.
size_t stageCompactLength(TransportNetworkConnection& connection, VNCStagingBuffer& staging) {
    size_t length = 0;
    for (unsigned shift = 0; shift <= 14; shift += 7) {
        staging.read(connection, 1);
        const uint8_t byte = staging.bytes().back();
        length |= size_t(shift == 14 ? byte : byte & 0x7F) << shift;
        if (shift == 14 || !(byte & 0x80)) break;
    }
    return length;
}

}  // namespace

// Staged are the rectangle's bytes as they came, except that every block is inflated here, in the
// streams' order; a decode thread decodes them with the same code, reading the blocks as they are.
// Whatever decode() would refuse is left to it.
VNCStaging TightEncoding::stage(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                TransportNetworkConnection& connection, VNCLogger& logger, VNCStagingBuffer& staging) {
    if (rectangle.width() == 0 || rectangle.height() == 0 || framebuffer.sourceProperties().usesColorMap) {
        return VNCStaging::inPlace;
    }
    const PixelFormat format(framebuffer);
    const size_t pixelCount = size_t(rectangle.width()) * rectangle.height();
    // The header: control, filter and palette size bytes, a palette, and a compact length.
    if (!staging.reserve(3 + 256 * 4 + 3)) return VNCStaging::inPlace;
    staging.read(connection, 1);
    const uint8_t control = staging.bytes()[0];
    resetStreams(control, logger);
    switch (control >> 4) {
    case 0x8: staging.read(connection, format.tpixelSize()); return VNCStaging::staged;
    case 0x9: {
        if (!format.isTrueColor24()) return VNCStaging::inPlace;
        const size_t length = stageCompactLength(connection, staging);
        if (length == 0 || length > jpegBound(rectangle)) failInvalidData();
        if (!staging.reserve(length)) return VNCStaging::inPlace;
        staging.read(connection, length);
        staging.setDecodingCost(pixelCount * 16);
        return VNCStaging::staged;
    }
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
    case 0xE:
    case 0xF: return VNCStaging::inPlace;
    default: break;
    }
    uint8_t filter = 0;
    if (control & 0x40) {
        staging.read(connection, 1);
        filter = staging.bytes().back();
    }
    if (filter > 2 || (filter == 2 && !format.gradientSupported())) return VNCStaging::inPlace;
    size_t length = pixelCount * format.tpixelSize();
    if (filter == 1) {
        staging.read(connection, 1);
        const size_t paletteSize = size_t(staging.bytes().back()) + 1;
        staging.read(connection, paletteSize * format.tpixelSize());
        length = paletteSize == 2 ? (rectangle.width() + 7) / 8 * size_t(rectangle.height()) : pixelCount;
    } else if (filter == 2) {
        length = pixelCount * 3;
    }
    if (!staging.reserve(length)) return VNCStaging::inPlace;
    if (length < minimumCompressedLength) {
        staging.read(connection, length);
        return VNCStaging::staged;
    }
    const size_t compressedLength = readCompactLength(connection);
    if (compressedLength == 0 || compressedLength > length + payloadOverhead) failInvalidData();
    reader_.begin(connection, zStreams_[(control >> 4) & 3], compressedLength, type);
    reader_.readExactly(staging.extend(length), length);
    reader_.finishExactly();
    return VNCStaging::staged;
}

void TightEncoding::decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t> bytes,
                                 TransportNetworkConnection& stagedConnection, VNCLogger& logger) {
    // The flag holds only while decoding: an instance that decodes staged rectangles may stage again after.
    struct Staged {
        bool& flag;
        explicit Staged(bool& f) : flag(f) { flag = true; }
        ~Staged() { flag = false; }
    } staged(blocksInflated_);
    VNCFrameEncoding::decodeStaged(rectangle, framebuffer, bytes, stagedConnection, logger);
}

void TightEncoding::decodeFill(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                               TransportNetworkConnection& connection, const PixelFormat& format) {
    uint8_t pixel[4];
    connection.readExact(pixel, format.tpixelSize(), 1, format.tpixelSize());
    framebuffer.fillRegionConverted(rectangle, format.destination(pixel));
    framebuffer.reportUpdatedRegion(rectangle);
}

void TightEncoding::decodeJPEG(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                               TransportNetworkConnection& connection, const PixelFormat& format) {
    if (!format.isTrueColor24()) failNotImplemented("Tight JPEG decoding for current pixel format");
    const size_t length = readCompactLength(connection);
    if (length == 0 || length > jpegBound(rectangle)) failInvalidData();
    // An image that has arrived whole is decoded where the transport holds it; only one that is still
    // arriving is gathered first.
    const auto buffered = connection.bufferedBytes();
    const bool inPlace = buffered.size() >= length;
    const uint8_t* image = buffered.data();
    if (!inPlace) {
        if (jpeg_.size() < length) jpeg_.resize(length);
        connection.readExact(jpeg_.data(), length, 1, chunkMaximum);
        image = jpeg_.data();
    }

    if (!jpegDecompressor_) jpegDecompressor_ = std::make_unique<JPEGDecompressor>();
    bool decoded = false;
    if (blocksInflated_) {
        // On a decode thread, beside others: decoded outside the framebuffer's lock, which is held only to copy it in.
        const size_t pixelCount = size_t(rectangle.width()) * rectangle.height();
        if (pixels_.size() < pixelCount) pixels_.resize(pixelCount);
        decoded = jpegDecompressor_->decode(image, length, reinterpret_cast<uint8_t*>(pixels_.data()),
                                            size_t(rectangle.width()) * 4, rectangle.width(), rectangle.height());
        if (decoded) framebuffer.updateRegionConverted(rectangle, pixels_.data(), rectangle.width());
    } else {
        // BGRA is the framebuffer's byte order, so the image is decoded straight into the framebuffer's rows.
        framebuffer.writeInPlace(rectangle, [&](uint8_t* pixels, size_t bytesPerRow) {
            decoded = jpegDecompressor_->decode(image, length, pixels, bytesPerRow, rectangle.width(), rectangle.height());
        });
    }
    if (inPlace) connection.consumeBuffered(length);
    if (!decoded) failInvalidData();
    framebuffer.reportUpdatedRegion(rectangle);
}

void TightEncoding::readBlock(TransportNetworkConnection& connection, size_t length, size_t stream) {
    if (data_.size() < length) data_.resize(length);
    if (length < minimumCompressedLength || blocksInflated_) {
        connection.readExact(data_.data(), length, 1, chunkMaximum);
        return;
    }
    const size_t compressedLength = readCompactLength(connection);
    if (compressedLength == 0 || compressedLength > length + payloadOverhead) failInvalidData();
    reader_.begin(connection, zStreams_[stream], compressedLength, type);
    reader_.readExactly(data_.data(), length);
    reader_.finishExactly();
}

void TightEncoding::decodeBasic(uint8_t control, const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                                TransportNetworkConnection& connection, const PixelFormat& format) {
    const size_t stream = (control >> 4) & 3;
    const uint8_t filter = (control & 0x40) ? connection.readUInt8() : 0;
    const size_t pixelCount = size_t(rectangle.width()) * rectangle.height();
    if (filter > 2) failNotImplemented("Tight Filter ID " + std::to_string(filter));
    if (filter == 2 && !format.gradientSupported())
        failNotImplemented("Tight Gradient Filter for current pixel format");
    if (pixels_.size() < pixelCount) pixels_.resize(pixelCount);

    switch (filter) {
    case 0:
        readBlock(connection, pixelCount * format.tpixelSize(), stream);
        format.convert(data_.data(), pixels_.data(), pixelCount);
        break;
    case 1: decodePalette(rectangle, connection, stream, format); break;
    case 2: decodeGradient(rectangle, connection, stream, format); break;
    }
    framebuffer.updateRegionConverted(rectangle, pixels_.data(), rectangle.width());
    framebuffer.reportUpdatedRegion(rectangle);
}

void TightEncoding::decodePalette(const VNCRegion& rectangle, TransportNetworkConnection& connection, size_t stream,
                                  const PixelFormat& format) {
    const size_t paletteSize = size_t(connection.readUInt8()) + 1;
    const size_t paletteBytes = paletteSize * format.tpixelSize();
    connection.readExact(paletteBytes_.data(), paletteBytes, 1, paletteBytes);
    format.convert(paletteBytes_.data(), palette_.data(), paletteSize);

    const size_t width = rectangle.width();
    const size_t height = rectangle.height();
    uint32_t* out = pixels_.data();
    if (paletteSize == 2) {
        // One bit per pixel, most significant first, rows padded to whole bytes.
        const size_t rowBytes = (width + 7) / 8;
        readBlock(connection, rowBytes * height, stream);
        for (size_t y = 0; y < height; ++y, out += width) {
            expandPackedRow<1>(data_.data() + y * rowBytes, out, width, palette_.data());
        }
        return;
    }
    readBlock(connection, width * height, stream);
    // Slots past the palette hold 0, the one value without alpha: an index out of range shows in the AND of
    // all values written, without a test per pixel.
    std::fill(palette_.begin() + paletteSize, palette_.end(), 0u);
    const uint8_t* index = data_.data();
    uint32_t all = ~0u;
    for (size_t i = 0; i < width * height; ++i) {
        const uint32_t value = palette_[index[i]];
        out[i] = value;
        all &= value;
    }
    if ((all >> 24) != 0xFF) failInvalidData();
}

void TightEncoding::decodeGradient(const VNCRegion& rectangle, TransportNetworkConnection& connection, size_t stream,
                                   const PixelFormat& format) {
    const size_t width = rectangle.width();
    const size_t height = rectangle.height();
    const size_t rowBytes = width * 3;
    readBlock(connection, rowBytes * height, stream);
    // Reconstructed in place: every prediction uses only values already rebuilt (left, above,
    // above-left), and neighbours outside the rectangle count as 0.
    uint8_t* data = data_.data();
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = data + y * rowBytes;
        const uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int left = i >= 3 ? row[i - 3] : 0;
            const int up = above ? above[i] : 0;
            const int upLeft = above && i >= 3 ? above[i - 3] : 0;
            const int predicted = std::clamp(left + up - upLeft, 0, 255);
            row[i] = static_cast<uint8_t>(predicted + row[i]);
        }
    }
    format.convert(data, pixels_.data(), width * height);
}
