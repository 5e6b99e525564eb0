#pragma once

// Shared pieces of the decoder tests: scripted server bytes, a deflater that keeps its stream across
// rectangles like a server does, and a framebuffer with a recording delegate and logger.

#include "support/ScriptedTransport.h"

#include "Connection/VNCError.h"
#include "Encodings/VNCFrameEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCProtocol.h"
#include "Transport/TransportNetworkConnection.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Big-endian builder for server messages.
class Bytes {
public:
    Bytes& u8(unsigned v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Bytes& append(const std::vector<uint8_t>& bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes& repeat(size_t count, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < count; ++i) append(bytes);
        return *this;
    }
    std::vector<uint8_t> data;
};

// One deflate stream, flushed per payload with a sync flush, as RFB servers do.
class Deflater {
public:
    explicit Deflater(int level = Z_DEFAULT_COMPRESSION) {
        if (deflateInit(&stream_, level) != Z_OK) throw std::runtime_error("deflateInit");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::vector<uint8_t> deflate(const std::vector<uint8_t>& input, int flush = Z_SYNC_FLUSH) {
        std::vector<uint8_t> out(deflateBound(&stream_, static_cast<uLong>(input.size())) + 64);
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<uInt>(out.size());
        if (::deflate(&stream_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
        out.resize(out.size() - stream_.avail_out);
        return out;
    }

private:
    z_stream stream_{};
};

class RecordingLogger final : public VNCLogger {
public:
    void logInfo(const std::string& message) override { infos.push_back(message); }
    void logWarning(const std::string&) override {}
    void logError(const std::string& message) override { errors.push_back(message); }
    std::vector<std::string> debugs, infos, errors;

protected:
    void writeDebug(const std::string& message) override { debugs.push_back(message); }
};

class RecordingFramebufferDelegate final : public VNCFramebufferDelegate {
public:
    void framebufferDidUpdateRegion(VNCFramebuffer&, const VNCRegion& region) override { regions.push_back(region); }
    void framebufferDidChangeDesktopName(VNCFramebuffer&, const std::string& name) override { names.push_back(name); }
    void framebufferDidUpdateCursor(VNCFramebuffer&, std::shared_ptr<const VNCCursor> cursor) override {
        cursors.push_back(std::move(cursor));
    }
    void framebufferDidChangeSize(VNCFramebuffer&, VNCSize size, std::vector<VNCScreen> screens) override {
        sizes.emplace_back(size, std::move(screens));
    }

    std::vector<VNCRegion> regions;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<const VNCCursor>> cursors;
    std::vector<std::pair<VNCSize, std::vector<VNCScreen>>> sizes;
};

// A framebuffer of the given colour depth (8, 16, 24) that decoders write into, outside any batch,
// so that every report reaches the delegate at once.
class DecoderHarness {
public:
    DecoderHarness(uint8_t colorDepth, uint16_t width, uint16_t height)
        : logger(std::make_shared<RecordingLogger>()),
          framebuffer(VNCFramebuffer::create(logger, VNCSize{width, height}, {},
                                             VNCProtocol::PixelFormat::forColorDepth(colorDepth), nullptr)) {
        framebuffer->setDelegate(&delegate);
    }

    // Decodes one rectangle from `script`. `maximumDelivery` 1 feeds the decoder byte by byte.
    template <typename Decoder>
    void run(Decoder& decoder, const VNCRegion& rectangle, std::vector<uint8_t> script,
             size_t maximumDelivery = SIZE_MAX) {
        transport = std::make_shared<testsupport::ScriptedTransport>(std::move(script), maximumDelivery);
        TransportNetworkConnection connection(transport);
        decoder.decode(rectangle, *framebuffer, connection, *logger);
    }

    // Runs and returns the VNCError it throws (a failed expectation when none is thrown).
    template <typename Decoder>
    VNCError runFailing(Decoder& decoder, const VNCRegion& rectangle, std::vector<uint8_t> script,
                        size_t maximumDelivery = SIZE_MAX) {
        try {
            run(decoder, rectangle, std::move(script), maximumDelivery);
        } catch (const VNCError& error) {
            return error;
        }
        ADD_FAILURE() << "expected a VNCError";
        return VNCError::protocol(VNCProtocolError::Kind::noData);
    }

    // The destination value 0xAARRGGBB of pixel (x, y).
    uint32_t pixel(size_t x, size_t y) const {
        const uint8_t* p = framebuffer->surfaceAddress() + (y * framebuffer->size().width + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // True when every pixel of `region` has the value `expected`.
    bool regionIs(const VNCRegion& region, uint32_t expected) const {
        for (size_t y = region.y(); y < size_t(region.y()) + region.height(); ++y) {
            for (size_t x = region.x(); x < size_t(region.x()) + region.width(); ++x) {
                if (pixel(x, y) != expected) return false;
            }
        }
        return true;
    }

    std::shared_ptr<RecordingLogger> logger;
    std::shared_ptr<VNCFramebuffer> framebuffer;
    RecordingFramebufferDelegate delegate;
    std::shared_ptr<testsupport::ScriptedTransport> transport;
};

inline std::exception_ptr underlying(const VNCError& error) {
    const auto* p = error.protocolError();
    return p ? p->underlyingError : nullptr;
}

template <typename Exception>
std::optional<Exception> underlyingAs(const std::exception_ptr& pointer) {
    if (!pointer) return std::nullopt;
    try {
        std::rethrow_exception(pointer);
    } catch (const Exception& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Pixel values in the engine's source formats, little-endian on the wire.
inline std::vector<uint8_t> pixel24(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red, 0}; }
inline std::vector<uint8_t> pixel16(unsigned red5, unsigned green5, unsigned blue5) {
    const unsigned v = red5 << 10 | green5 << 5 | blue5;
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline std::vector<uint8_t> pixel8(unsigned red2, unsigned green2, unsigned blue2) {
    return {static_cast<uint8_t>(red2 << 4 | green2 << 2 | blue2)};
}
inline constexpr uint32_t argb(uint8_t red, uint8_t green, uint8_t blue) {
    return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
}

// A colour that every depth can show exactly: components given as levels 0…3.
struct DepthColour {
    std::vector<uint8_t> wire;  // the pixel value in the depth's source format
    uint32_t expected;          // its destination value
};
inline DepthColour depthColour(uint8_t colorDepth, unsigned red, unsigned green, unsigned blue) {
    switch (colorDepth) {
    case 8: return {pixel8(red, green, blue), argb(uint8_t(red << 6), uint8_t(green << 6), uint8_t(blue << 6))};
    case 16:
        return {pixel16(red * 10, green * 10, blue * 10),
                argb(uint8_t(red * 10 << 3), uint8_t(green * 10 << 3), uint8_t(blue * 10 << 3))};
    default:
        return {pixel24(uint8_t(red * 85), uint8_t(green * 85), uint8_t(blue * 85)),
                argb(uint8_t(red * 85), uint8_t(green * 85), uint8_t(blue * 85))};
    }
}

// Tight's compact length: 1 to 3 bytes, least significant group first.
inline std::vector<uint8_t> compactLength(size_t n) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(n & 0x7F)};
    if (n > 0x7F) {
        bytes[0] |= 0x80;
        bytes.push_back(static_cast<uint8_t>((n >> 7) & 0x7F));
        if (n > 0x3FFF) {
            bytes[1] |= 0x80;
            bytes.push_back(static_cast<uint8_t>(n >> 14));
        }
    }
    return bytes;
}

// A data block as the server sends it: under 12 bytes as they are, otherwise deflated with a length.
inline std::vector<uint8_t> tightBlock(Deflater& deflater, const std::vector<uint8_t>& data) {
    if (data.size() < 12) return data;
    const auto compressed = deflater.deflate(data);
    return Bytes().append(compactLength(compressed.size())).append(compressed).data;
}

inline std::vector<uint8_t> compressJPEG(const std::vector<uint8_t>& rgb, int width, int height) {
    tjhandle compressor = tjInitCompress();
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(compressor, rgb.data(), width, width * 3, height, TJPF_RGB, &data, &size, TJSAMP_444,
                                   100, TJFLAG_ACCURATEDCT);
    std::vector<uint8_t> bytes;
    if (status == 0) bytes.assign(data, data + size);
    tjFree(data);
    tjDestroy(compressor);
    return bytes;
}
