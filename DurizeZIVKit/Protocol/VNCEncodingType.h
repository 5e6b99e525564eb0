#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An RFB encoding number as it travels on the wire (always 4 bytes).
struct VNCEncodingType {
    int64_t rawValue = 0;
    std::optional<int32_t> int32Value;    // set when the number fits a signed 32-bit value
    std::optional<uint32_t> uint32Value;  // set only when it fits unsigned but not signed 32 bits

    VNCEncodingType() = default;
    VNCEncodingType(int32_t value) : rawValue(value), int32Value(value) {}  // NOLINT: implicit by design
    static VNCEncodingType fromUInt32(uint32_t value);
    static VNCEncodingType fromInt64(int64_t value);  // throws std::logic_error when it fits neither

    friend bool operator==(const VNCEncodingType& a, const VNCEncodingType& b) { return a.rawValue == b.rawValue; }
};

enum class VNCFrameEncodingType : int32_t {
    raw = 0,
    copyRect = 1,
    rre = 2,
    coRRE = 4,
    hextile = 5,
    zlib = 6,
    tight = 7,
    zrle = 16,
};

enum class VNCPseudoEncodingType : int64_t {
    lastRect = -224,
    cursor = -239,
    desktopName = -307,
    continuousUpdates = -313,
    fence = -312,
    qemuExtendedKeyEvent = -258,
    desktopSize = -223,
    extendedDesktopSize = -308,
    compressionLevel1 = -256,
    compressionLevel2 = -255,
    compressionLevel3 = -254,
    compressionLevel4 = -253,
    compressionLevel5 = -252,
    compressionLevel6 = -251,
    compressionLevel7 = -250,
    compressionLevel8 = -249,
    compressionLevel9 = -248,
    compressionLevel10 = -247,
    jpegQualityLevel0 = -32,
    jpegQualityLevel1 = -31,
    jpegQualityLevel2 = -30,
    jpegQualityLevel3 = -29,
    jpegQualityLevel4 = -28,
    jpegQualityLevel5 = -27,
    jpegQualityLevel6 = -26,
    jpegQualityLevel7 = -25,
    jpegQualityLevel8 = -24,
    jpegQualityLevel9 = -23,
    extendedClipboard = 3231835598,
};

namespace VNCFrameEncodings {
const std::vector<VNCFrameEncodingType>& all();
const std::vector<VNCFrameEncodingType>& defaultFrameEncodings();
std::string description(VNCFrameEncodingType type);
std::string caseName(VNCFrameEncodingType type);  // "raw", "copyRect", "coRRE", ...
std::optional<VNCFrameEncodingType> fromNumber(int64_t number);
std::optional<VNCFrameEncodingType> fromCaseName(const std::string& name);  // any letter case
}  // namespace VNCFrameEncodings

namespace VNCPseudoEncodings {
const std::vector<VNCPseudoEncodingType>& all();
std::string description(VNCPseudoEncodingType type);
std::optional<VNCPseudoEncodingType> fromNumber(int64_t number);
}  // namespace VNCPseudoEncodings

inline VNCEncodingType encodingType(VNCFrameEncodingType type) { return VNCEncodingType(static_cast<int32_t>(type)); }
inline VNCEncodingType encodingType(VNCPseudoEncodingType type) {
    return VNCEncodingType::fromInt64(static_cast<int64_t>(type));
}
