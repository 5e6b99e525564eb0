#pragma once

#include "Protocol/VNCEncodingType.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TransportNetworkConnection;
class VNCLogger;

namespace VNCProtocol {

struct PixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    uint8_t bigEndian = 0;
    uint8_t trueColor = 1;
    uint16_t redMax = 255;
    uint16_t greenMax = 255;
    uint16_t blueMax = 255;
    uint8_t redShift = 16;
    uint8_t greenShift = 8;
    uint8_t blueShift = 0;

    static constexpr size_t wireSize = 16;

    // The format the client requests for a colour depth of 8, 16 or 24.
    static PixelFormat forColorDepth(uint8_t depth);
    static PixelFormat decode(std::span<const uint8_t, wireSize> bytes);
    std::array<uint8_t, wireSize> encode() const;
    std::string description() const;

    bool isTrueColor24() const { return bitsPerPixel == 32 && depth == 24 && trueColor != 0; }
    friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

struct ProtocolVersion {
    std::array<uint8_t, 12> data{};
    std::string protocolVersion;  // the text without its surrounding newlines
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;

    static ProtocolVersion make(uint32_t major, uint32_t minor);
    static std::optional<ProtocolVersion> parse(std::span<const uint8_t> bytes);
    // A VNC repeater's greeting: version field "000.000" in bytes 4 to 10.
    static bool isRepeaterGreeting(std::span<const uint8_t, 12> bytes);

    bool isBelow38() const { return majorVersion < 3 || (majorVersion == 3 && minorVersion < 8); }
};

enum class MessageType : uint8_t {
    setPixelFormat = 0,
    setEncodings = 2,
    framebufferUpdateRequest = 3,
    keyEvent = 4,
    pointerEvent = 5,
    clientCutText = 6,
    enableContinuousUpdates = 150,
    fence = 248,
    setDesktopSize = 251,
    qemuClientMessage = 255,
};

enum class ServerMessageType : uint8_t {
    framebufferUpdate = 0,
    setColourMapEntries = 1,
    bell = 2,
    serverCutText = 3,
    endOfContinuousUpdates = 150,
    fence = 248,
};

// A client-to-server message, its bytes built in full.
struct VNCSendableMessage {
    MessageType messageType;
    std::vector<uint8_t> data;
};

VNCSendableMessage setPixelFormat(const PixelFormat& format);
VNCSendableMessage setEncodings(const std::vector<VNCEncodingType>& encodings);
VNCSendableMessage framebufferUpdateRequest(bool incremental, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
VNCSendableMessage keyEvent(bool isDown, uint32_t key);
VNCSendableMessage pointerEvent(uint8_t buttonMask, uint16_t x, uint16_t y);
VNCSendableMessage clientCutText(std::span<const uint8_t> text);

struct ServerInit {
    uint16_t framebufferWidth = 0;
    uint16_t framebufferHeight = 0;
    PixelFormat pixelFormat;
    std::string name;

    static ServerInit read(TransportNetworkConnection& connection);
    std::string description() const;
};

struct RectangleHeader {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int32_t encodingType = 0;

    static RectangleHeader read(TransportNetworkConnection& connection);
    std::string description() const;
};

struct ColourMapEntries {
    uint16_t firstColor = 0;
    std::vector<std::array<uint16_t, 3>> colors;

    static ColourMapEntries read(TransportNetworkConnection& connection);  // after the type byte
};

// ServerCutText: Latin-1 text, or the extended-clipboard form, which carries no text here.
struct ServerCutText {
    struct ExtendedServerCutText {
        // Bits 0-15 of the flags word.
        struct Format {
            uint32_t rawValue = 0;
            static constexpr uint32_t text = 1u << 0, rtf = 1u << 1, html = 1u << 2, dib = 1u << 3, files = 1u << 4;
        };
        // Bits 24-28 of the flags word.
        struct Action {
            uint32_t rawValue = 0;
            static constexpr uint32_t caps = 0x01000000, request = 0x02000000, peek = 0x04000000,
                                      notify = 0x08000000, provide = 0x10000000;
        };
        struct ServerCapabilities {
            Format format;  // the format bits among 0-14
            Action action;  // the whole flags word
            std::vector<uint32_t> maximumSizes;  // one per format bit, lowest bit first
        };
        uint32_t flags = 0;
        std::optional<ServerCapabilities> serverCapabilities;  // for a caps message only
        std::optional<std::string> text;  // a provide message's text, as UTF-8 with LF line ends
    };

    static constexpr int64_t maximumTextLength = 16777216;

    uint8_t messageType = 3;
    std::string text;  // UTF-8, cut at the first NUL; empty for an extended message
    std::optional<ExtendedServerCutText> extended;

    // Reads the message after its type byte. A text longer than maximumTextLength fails before it
    // is read; an extended payload is consumed in full, in fixed-size pieces, whatever it announces.
    // A provide message's text is inflated up to `maximumExtendedTextLength` bytes, and fails with
    // invalidData beyond.
    static ServerCutText read(TransportNetworkConnection& connection, VNCLogger& logger,
                              size_t maximumExtendedTextLength = 20 * 1024 * 1024);
};

// The encodings the client advertises for its settings list and the pixel format just requested.
std::vector<VNCEncodingType> advertisedEncodings(const std::vector<VNCFrameEncodingType>& frameEncodings,
                                                 const PixelFormat& requested);

}  // namespace VNCProtocol
