#pragma once

// Drives one decoder with hostile bytes. Input layout:
//   byte 0: bits 0–1 colour depth (0 and 3: 24, 1: 16, 2: 8), bit 2 byte-by-byte delivery, bits 3–7 a
//           variant the target interprets (which decoder of a family, colour map present, ...)
//   byte 1, 2: rectangle width and height
//   byte 3: rectangle x (bits 0–2) and y (bits 3–5) inside a framebuffer 8 pixels larger each way
//   the rest: what the server sends, decoded as up to three rectangles in a row with one decoder, so
//   state kept across rectangles (zlib streams) is exercised too.
// Every input must end with a VNCError; anything else escaping, a crash, a hang or a sanitizer report
// is a finding. Written pixels must be opaque.

#include "support/ScriptedTransport.h"

#include "Connection/VNCError.h"
#include "Encodings/VNCFrameEncoding.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCProtocol.h"
#include "Transport/TransportNetworkConnection.h"
#include "Transport/VNCStagedBytesTransport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <optional>
#include <vector>

class SilentLogger final : public VNCLogger {
public:
    void logInfo(const std::string&) override {}
    void logWarning(const std::string&) override {}
    void logError(const std::string&) override {}

protected:
    void writeDebug(const std::string&) override {}
};

struct FuzzCase {
    uint8_t depth;
    size_t maximumDelivery;
    uint8_t variant;
    VNCRegion rectangle;
    std::shared_ptr<SilentLogger> logger;
    std::shared_ptr<VNCFramebuffer> framebuffer;
    std::shared_ptr<testsupport::ScriptedTransport> transport;
    std::vector<uint8_t> script;
};

inline std::optional<FuzzCase> makeFuzzCase(const uint8_t* data, size_t size) {
    if (size < 4) return std::nullopt;
    static constexpr uint8_t depths[] = {24, 16, 8, 24};
    FuzzCase c;
    c.depth = depths[data[0] & 3];
    c.maximumDelivery = (data[0] & 4) ? 1 : SIZE_MAX;
    c.variant = data[0] >> 3;
    const uint16_t width = data[1], height = data[2];
    c.rectangle = VNCRegion(data[3] & 7, (data[3] >> 3) & 7, width, height);
    c.logger = std::make_shared<SilentLogger>();
    c.framebuffer = VNCFramebuffer::create(c.logger, VNCSize{uint16_t(width + 8), uint16_t(height + 8)}, {},
                                           VNCProtocol::PixelFormat::forColorDepth(c.depth), nullptr);
    if (c.depth == 8 && (c.variant & 16)) {
        std::vector<std::array<uint16_t, 3>> colours(200);
        for (size_t i = 0; i < colours.size(); ++i) colours[i] = {uint16_t(i * 300), uint16_t(i * 7), uint16_t(~i)};
        c.framebuffer->setColourMapEntries(0, colours);
    }
    c.script.assign(data + 4, data + size);
    c.transport = std::make_shared<testsupport::ScriptedTransport>(c.script, c.maximumDelivery);
    return c;
}

// Every pixel is either never written (0) or written opaque.
inline void checkPixelsAreOpaque(const VNCFramebuffer& framebuffer) {
    const uint8_t* p = framebuffer.surfaceAddress();
    for (size_t i = 3; i < framebuffer.surfaceByteCount(); i += 4) {
        if (p[i] != 0 && p[i] != 255) {
            std::fprintf(stderr, "pixel %zu has alpha %u\n", i / 4, p[i]);
            std::abort();
        }
    }
}

template <typename Decoder>
void decodeRectangles(FuzzCase& c, Decoder& decoder) {
    TransportNetworkConnection connection(c.transport);
    try {
        for (int i = 0; i < 3 && c.transport->remaining() > 0; ++i) {
            decoder.decode(c.rectangle, *c.framebuffer, connection, *c.logger);
        }
    } catch (const VNCError& error) {
        // The expected end of hostile input. QUENDLE_FUZZ_VERBOSE=1 shows it, to check seeds.
        if (std::getenv("QUENDLE_FUZZ_VERBOSE")) std::fprintf(stderr, "ended with: %s\n", error.what());
    }
    checkPixelsAreOpaque(*c.framebuffer);
}

// Staging room without a pipeline: grows up to a limit small enough that big rectangles take the
// in-place path too.
class FuzzStagingRoom final : public VNCStagingBuffer::Room {
public:
    bool grow(VNCStagedBytes& bytes, size_t capacity) override {
        if (capacity > 256 * 1024) return false;
        auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (bytes.size > 0) std::memcpy(data.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(data);
        bytes.capacity = capacity;
        return true;
    }
};

// Decodes like decodeRectangles, then again the way the decode pipeline does (staged on one decoder,
// decoded by another), and aborts unless both end alike: both fail, or both leave the same pixels.
template <typename MakeDecoder>
void decodeRectanglesBothWays(FuzzCase& c, MakeDecoder makeDecoder) {
    auto direct = makeDecoder();
    std::optional<std::string> directError;
    {
        TransportNetworkConnection connection(c.transport);
        try {
            for (int i = 0; i < 3 && c.transport->remaining() > 0; ++i) {
                direct.decode(c.rectangle, *c.framebuffer, connection, *c.logger);
            }
        } catch (const VNCError& error) {
            directError = error.what();
        }
    }
    checkPixelsAreOpaque(*c.framebuffer);

    auto receiving = makeDecoder();
    auto decoding = makeDecoder();
    auto framebuffer = VNCFramebuffer::create(c.logger, c.framebuffer->size(), {}, c.framebuffer->sourcePixelFormat(), nullptr);
    if (c.framebuffer->colorMap()) framebuffer->adoptColorMap(c.framebuffer->colorMap());
    auto transport = std::make_shared<testsupport::ScriptedTransport>(c.script, c.maximumDelivery);
    TransportNetworkConnection connection(transport);
    auto staged = std::make_shared<VNCStagedBytesTransport>();
    TransportNetworkConnection stagedConnection(staged);
    FuzzStagingRoom room;
    VNCStagingBuffer buffer(room);
    std::optional<std::string> stagedError;
    try {
        for (int i = 0; i < 3 && transport->remaining() > 0; ++i) {
            buffer.start(buffer.take());
            if (receiving.stage(c.rectangle, *framebuffer, connection, *c.logger, buffer) == VNCStaging::inPlace) {
                staged->reset(buffer.bytes(), &connection);
                receiving.decode(c.rectangle, *framebuffer, stagedConnection, *c.logger);
                if (staged->remaining() != 0) std::abort();  // decode() did not read what stage() read
            } else {
                staged->reset(buffer.bytes());
                decoding.decodeStaged(c.rectangle, *framebuffer, buffer.bytes(), stagedConnection, *c.logger);
            }
        }
    } catch (const VNCError& error) {
        stagedError = error.what();
    }
    checkPixelsAreOpaque(*framebuffer);
    if (directError.has_value() != stagedError.has_value()) {
        std::fprintf(stderr, "decoded directly: %s; staged: %s\n", directError.value_or("no error").c_str(),
                     stagedError.value_or("no error").c_str());
        std::abort();
    }
    if (!directError && std::memcmp(framebuffer->surfaceAddress(), c.framebuffer->surfaceAddress(),
                                    framebuffer->surfaceByteCount()) != 0) {
        std::fprintf(stderr, "staged decoding left other pixels\n");
        std::abort();
    }
}
