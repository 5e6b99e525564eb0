/*
 * Builds and reads RFB protocol messages. Client messages are assembled as complete byte vectors,
 * with multi-byte fields big-endian through put16 and put32, and each builder checks its final
 * length with checkLength before returning. Server data is read field by field from a
 * TransportNetworkConnection in wire order. Pixel formats and version greetings are converted to
 * and from their fixed-size forms, and advertisedEncodings orders the encoding list the client
 * sends, filtered by the pixel format it has just requested.
 */
#include "Protocol/VNCProtocol.h"

#include "Connection/VNCError.h"
#include "Protocol/BigEndianWriter.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace VNCProtocol {

namespace {

using VNCBigEndian::put16;
using VNCBigEndian::put32;

// A mismatch means a builder produced the wrong number of bytes, so it throws logic_error naming
// the message, the size built and the size wanted.
void checkLength(const char* name, const std::vector<uint8_t>& data, size_t expected) {
    if (data.size() != expected) {
        throw std::logic_error(std::string("VNCProtocol.") + name + " data.count (" + std::to_string(data.size()) +
                               ") != " + std::to_string(expected));
    }
}

}  // namespace

// Each channel gets d / 3 bits, rounded down, with red highest. Depth 24 gives 8 bits, max 255,
// shifts 16, 8, 0 at 32 bpp. Depth 16 gives 5 bits, max 31, shifts 10, 5, 0 at 16 bpp. Depth 8
// gives 2 bits, max 3, shifts 4, 2, 0 at 8 bpp, with trueColor 0, since only depths above 8 set
// it.
PixelFormat PixelFormat::forColorDepth(uint8_t d) {
    const unsigned n = d / 3;
    PixelFormat f;
    f.bitsPerPixel = d > 16 ? 32 : (d < 9 ? 8 : 16);
    f.depth = d;
    f.bigEndian = 0;
    f.trueColor = d > 8 ? 1 : 0;
    const auto max = static_cast<uint16_t>((1u << n) - 1);
    f.redMax = f.greenMax = f.blueMax = max;
    f.redShift = static_cast<uint8_t>(2 * n);
    f.greenShift = static_cast<uint8_t>(n);
    f.blueShift = 0;
    return f;
}

// Bytes 0 to 3 are single-byte fields, 4 to 9 the three maxima as big-endian 16-bit values, and 10
// to 12 the shifts; the padding in bytes 13 to 15 is ignored.
PixelFormat PixelFormat::decode(std::span<const uint8_t, wireSize> b) {
    PixelFormat f;
    f.bitsPerPixel = b[0];
    f.depth = b[1];
    f.bigEndian = b[2];
    f.trueColor = b[3];
    f.redMax = static_cast<uint16_t>(b[4] << 8 | b[5]);
    f.greenMax = static_cast<uint16_t>(b[6] << 8 | b[7]);
    f.blueMax = static_cast<uint16_t>(b[8] << 8 | b[9]);
    f.redShift = b[10];
    f.greenShift = b[11];
    f.blueShift = b[12];
    return f;
}

// The reverse of decode, with the three padding bytes written as zero.
std::array<uint8_t, PixelFormat::wireSize> PixelFormat::encode() const {
    return {bitsPerPixel,
            depth,
            bigEndian,
            trueColor,
            static_cast<uint8_t>(redMax >> 8),
            static_cast<uint8_t>(redMax),
            static_cast<uint8_t>(greenMax >> 8),
            static_cast<uint8_t>(greenMax),
            static_cast<uint8_t>(blueMax >> 8),
            static_cast<uint8_t>(blueMax),
            redShift,
            greenShift,
            blueShift,
            0,
            0,
            0};
}

std::string PixelFormat::description() const {
    char text[200];
    std::snprintf(text, sizeof text,
                  "bitsPerPixel: %u, depth: %u, bigEndian: %u, trueColor: %u, redMax: %u, greenMax: %u, blueMax: %u, "
                  "redShift: %u, greenShift: %u, blueShift: %u",
                  bitsPerPixel, depth, bigEndian, trueColor, redMax, greenMax, blueMax, redShift, greenShift, blueShift);
    return text;
}

ProtocolVersion ProtocolVersion::make(uint32_t major, uint32_t minor) {
    char text[64];
    // %03u pads each number to three digits, so make(3, 8) gives the 12 bytes "RFB 003.008\n" and
    // protocolVersion "RFB 003.008" without its newline. A number above 999 makes the text longer
    // than 12 bytes.
    std::snprintf(text, sizeof text, "RFB %03u.%03u\n", major, minor);
    std::string s = text;
    if (s.size() < 12) s.append(12 - s.size(), '\0');
    ProtocolVersion v;
    std::copy_n(s.begin(), 12, v.data.begin());  // an over-long text keeps its first 12 bytes on the wire
    v.protocolVersion = std::string(text, std::strlen(text) - 1);
    v.majorVersion = major;
    v.minorVersion = minor;
    return v;
}

// Only bytes 4 to 10 are compared; the first four bytes are not checked.
bool ProtocolVersion::isRepeaterGreeting(std::span<const uint8_t, 12> bytes) {
    static constexpr std::string_view field = "000.000";
    return std::equal(field.begin(), field.end(), bytes.begin() + 4);
}

std::optional<ProtocolVersion> ProtocolVersion::parse(std::span<const uint8_t> bytes) {
    // Anything other than exactly 12 bytes of valid UTF-8 is refused before any text handling.
    if (bytes.size() != 12 || !isValidUTF8(bytes)) return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    auto isNewline = [](char c) { return c == '\n' || c == '\r'; };
    while (!text.empty() && isNewline(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && isNewline(text[start])) ++start;
    text.erase(0, start);
    const std::string trimmed = text;

    // Every "RFB " is removed, not just a leading one. The rest is split on dots with empty pieces
    // dropped, so "RFB 003.008" gives "003" and "008", and "003..008" also gives two pieces. Any
    // count other than two is refused.
    for (size_t at; (at = text.find("RFB ")) != std::string::npos;) text.erase(at, 4);
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from <= text.size()) {
        size_t dot = text.find('.', from);
        if (dot == std::string::npos) dot = text.size();
        if (dot > from) pieces.push_back(text.substr(from, dot - from));
        from = dot + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    uint32_t numbers[2];
    // Each piece may carry one leading '+'. from_chars must consume the whole piece as decimal
    // digits, so "3a" or a value above 4294967295 gives nullopt, while leading zeros are fine:
    // "003" and "008" read as 3 and 8.
    for (int i = 0; i < 2; ++i) {
        std::string_view piece = pieces[i];
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    }
    ProtocolVersion v;
    // data keeps the 12 bytes as received, newline included.
    std::copy(bytes.begin(), bytes.end(), v.data.begin());
    v.protocolVersion = trimmed;
    v.majorVersion = numbers[0];
    v.minorVersion = numbers[1];
    return v;
}

VNCSendableMessage setPixelFormat(const PixelFormat& format) {
    // One type byte and three padding bytes come before the 16-byte pixel format, 20 bytes in all.
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::setPixelFormat), 0, 0, 0};
    auto pf = format.encode();
    d.insert(d.end(), pf.begin(), pf.end());
    checkLength("SetPixelFormat", d, 20);
    return {MessageType::setPixelFormat, std::move(d)};
}

VNCSendableMessage setEncodings(const std::vector<VNCEncodingType>& encodings) {
    // The count goes into a 16-bit field, so more than 65535 encodings throw rather than wrap.
    if (encodings.size() > 65535) throw std::logic_error("VNCProtocol.SetEncodings count above 65535");
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::setEncodings), 0};
    d.reserve(4 + 4 * encodings.size());
    put16(d, static_cast<uint16_t>(encodings.size()));
    for (const auto& e : encodings) {
        // A value that fits int32 is sent as its two's-complement 32-bit pattern, so a negative
        // pseudo-encoding such as -224 still takes 4 bytes. A default-constructed VNCEncodingType
        // has neither form set and throws.
        if (e.int32Value) {
            put32(d, static_cast<uint32_t>(*e.int32Value));
        } else if (e.uint32Value) {
            put32(d, *e.uint32Value);
        } else {
            throw std::logic_error("VNCProtocol.SetEncodings invalid encoding type size. Expected Size: 4, Actual Size: 8");
        }
    }
    checkLength("SetEncodings", d, 4 + 4 * encodings.size());
    return {MessageType::setEncodings, std::move(d)};
}

VNCSendableMessage framebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    // Type, the incremental flag, then x, y, width and height as 16-bit big-endian values: 10
    // bytes.
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::framebufferUpdateRequest), uint8_t(incremental ? 1 : 0)};
    put16(d, x);
    put16(d, y);
    put16(d, width);
    put16(d, height);
    checkLength("FramebufferUpdateRequest", d, 10);
    return {MessageType::framebufferUpdateRequest, std::move(d)};
}

VNCSendableMessage keyEvent(bool isDown, uint32_t key) {
    // Type, the down flag, two padding bytes, then the 32-bit key: 8 bytes.
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::keyEvent), uint8_t(isDown ? 1 : 0), 0, 0};
    put32(d, key);
    checkLength("KeyEvent", d, 8);
    return {MessageType::keyEvent, std::move(d)};
}

VNCSendableMessage pointerEvent(uint8_t buttonMask, uint16_t x, uint16_t y) {
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::pointerEvent), buttonMask};
    put16(d, x);
    put16(d, y);
    checkLength("PointerEvent", d, 6);
    return {MessageType::pointerEvent, std::move(d)};
}

VNCSendableMessage clientCutText(std::span<const uint8_t> text) {
    // The length field is 32 bits, so text beyond 4294967295 bytes is cut to that length rather
    // than refused.
    const size_t length = std::min<size_t>(text.size(), 0xFFFFFFFFu);
    std::vector<uint8_t> d{static_cast<uint8_t>(MessageType::clientCutText), 0, 0, 0};
    d.reserve(8 + length);
    put32(d, static_cast<uint32_t>(length));
    d.insert(d.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(length));
    checkLength("ClientCutText", d, 8 + length);
    return {MessageType::clientCutText, std::move(d)};
}

ServerInit ServerInit::read(TransportNetworkConnection& connection) {
    // Fields are read in wire order: width, height, the 16-byte pixel format, then the desktop
    // name.
    ServerInit init;
    init.framebufferWidth = connection.readUInt16();
    init.framebufferHeight = connection.readUInt16();
    std::array<uint8_t, PixelFormat::wireSize> pf;
    connection.readExact(pf);
    init.pixelFormat = PixelFormat::decode(pf);
    init.name = connection.readDesktopName();
    return init;
}

std::string ServerInit::description() const {
    return "width: " + std::to_string(framebufferWidth) + ", height: " + std::to_string(framebufferHeight) +
           ", pixelFormat: (" + pixelFormat.description() + "), name: \"" + name + "\"";
}

RectangleHeader RectangleHeader::read(TransportNetworkConnection& connection) {
    uint8_t b[12];
    connection.readExact(b, 12, 1, 12);
    RectangleHeader h;
    h.x = static_cast<uint16_t>(b[0] << 8 | b[1]);
    h.y = static_cast<uint16_t>(b[2] << 8 | b[3]);
    h.width = static_cast<uint16_t>(b[4] << 8 | b[5]);
    h.height = static_cast<uint16_t>(b[6] << 8 | b[7]);
    // The encoding is assembled unsigned and then cast to int32, so pseudo-encodings come out
    // negative, e.g. -224 for lastRect.
    h.encodingType = static_cast<int32_t>(uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]);
    return h;
}

std::string RectangleHeader::description() const {
    return "x: " + std::to_string(x) + ", y: " + std::to_string(y) + ", width: " + std::to_string(width) +
           ", height: " + std::to_string(height) + ", encodingType: " + std::to_string(encodingType);
}

ColourMapEntries ColourMapEntries::read(TransportNetworkConnection& connection) {
    ColourMapEntries entries;
    connection.readUInt8();  // padding
    entries.firstColor = connection.readUInt16();
    const uint16_t count = connection.readUInt16();
    std::vector<uint8_t> bytes = connection.read(size_t(count) * 6);  // at most 393210 bytes
    entries.colors.resize(count);
    // Each entry takes 6 bytes: red, green and blue as big-endian 16-bit values, unpacked from the
    // block read in one call above.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* c = bytes.data() + i * 6;
        entries.colors[i] = {static_cast<uint16_t>(c[0] << 8 | c[1]), static_cast<uint16_t>(c[2] << 8 | c[3]),
                             static_cast<uint16_t>(c[4] << 8 | c[5])};
    }
    return entries;
}

std::vector<VNCEncodingType> advertisedEncodings(const std::vector<VNCFrameEncodingType>& frameEncodings,
                                                 const PixelFormat& requested) {
    using F = VNCFrameEncodingType;
    using P = VNCPseudoEncodingType;
    // ZRLE is offered only for 32 bpp, depth 24 true colour. Tight also needs every channel
    // maximum to be 255, which forColorDepth(24) gives and forColorDepth(16) does not.
    const bool zrleAllowed = requested.isTrueColor24();
    const bool tightAllowed =
        zrleAllowed && requested.redMax == 255 && requested.greenMax == 255 && requested.blueMax == 255;

    // copyRect always leads, followed by the caller's frame encodings in their order, then raw,
    // then the fixed pseudo-encodings.
    std::vector<VNCEncodingType> list{encodingType(F::copyRect)};
    bool tightSurvived = false;
    for (auto e : frameEncodings) {
        if (e == F::zrle && !zrleAllowed) continue;
        if (e == F::tight && !tightAllowed) continue;
        if (e == F::tight) tightSurvived = true;
        list.push_back(encodingType(e));
    }
    list.push_back(encodingType(F::raw));
    for (auto p : {P::lastRect, P::continuousUpdates, P::extendedDesktopSize, P::desktopSize, P::desktopName, P::cursor,
                   P::compressionLevel6})
        list.push_back(encodingType(p));
    // The JPEG quality request is added only when Tight was both asked for and kept by the filter
    // above.
    if (tightSurvived) list.push_back(encodingType(P::jpegQualityLevel6));

    // Duplicates are removed keeping the first occurrence. With frameEncodings {raw, tight} and
    // the default format, the list copyRect, raw, tight, raw, lastRect, ... becomes copyRect, raw,
    // tight, lastRect, ..., ending with jpegQualityLevel6.
    std::vector<VNCEncodingType> unique;
    for (const auto& e : list)
        if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(e);
    return unique;
}

}  // namespace VNCProtocol
