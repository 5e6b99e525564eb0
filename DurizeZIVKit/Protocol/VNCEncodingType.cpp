/*
 * Converts between RFB encoding numbers and the frame and pseudo-encoding enums. VNCEncodingType
 * keeps a wire number as a 64-bit raw value plus whichever 32-bit form it fits, and throws when it
 * fits neither. Each namespace holds a fixed list of known values, searched linearly to map
 * numbers back to enumerators (and, for frame encodings, names in any letter case), plus switch
 * tables that give display text.
 */
#include "Protocol/VNCEncodingType.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

VNCEncodingType VNCEncodingType::fromUInt32(uint32_t value) { return fromInt64(value); }

// The signed range is tried first, so any value from the int32 minimum up to 2147483647 only ever
// gets int32Value. uint32Value is set only for 2147483648 to 4294967295, such as
// extendedClipboard's 3231835598. Anything else, e.g. -2147483649 or 4294967296, throws rather
// than being cut to 4 bytes.
VNCEncodingType VNCEncodingType::fromInt64(int64_t value) {
    VNCEncodingType type;
    type.rawValue = value;
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        type.int32Value = static_cast<int32_t>(value);
    } else if (value >= 0 && value <= std::numeric_limits<uint32_t>::max()) {
        type.uint32Value = static_cast<uint32_t>(value);
    } else {
        throw std::logic_error("An encoding Type (" + std::to_string(value) +
                               ") with invalid size was specified. Expected Size: 4, Actual Size: 8");
    }
    return type;
}

namespace VNCFrameEncodings {

const std::vector<VNCFrameEncodingType>& all() {
    using E = VNCFrameEncodingType;
    // Never destroyed: a connection's threads may still read the lists while the process exits.
    static const auto* list =
        new std::vector<E>{E::raw, E::copyRect, E::rre, E::coRRE, E::hextile, E::zlib, E::tight, E::zrle};
    return *list;
}

const std::vector<VNCFrameEncodingType>& defaultFrameEncodings() {
    using E = VNCFrameEncodingType;
    // Neither raw nor copyRect is in this list; advertisedEncodings in VNCProtocol adds copyRect
    // first and raw after the frame encodings.
    static const auto* list = new std::vector<E>{E::tight, E::zlib, E::zrle, E::hextile, E::coRRE, E::rre};
    return *list;
}

std::string description(VNCFrameEncodingType type) {
    switch (type) {
    case VNCFrameEncodingType::raw: return "Raw";
    case VNCFrameEncodingType::copyRect: return "Copy Rectangle";
    case VNCFrameEncodingType::rre: return "RRE";
    case VNCFrameEncodingType::coRRE: return "CoRRE";
    case VNCFrameEncodingType::hextile: return "Hextile";
    case VNCFrameEncodingType::zlib: return "Zlib";
    case VNCFrameEncodingType::tight: return "Tight";
    case VNCFrameEncodingType::zrle: return "ZRLE";
    }
    // Reached only for a value cast from a number outside the enumerators, which gets an empty
    // string.
    return {};
}

std::string caseName(VNCFrameEncodingType type) {
    switch (type) {
    case VNCFrameEncodingType::raw: return "raw";
    case VNCFrameEncodingType::copyRect: return "copyRect";
    case VNCFrameEncodingType::rre: return "rre";
    case VNCFrameEncodingType::coRRE: return "coRRE";
    case VNCFrameEncodingType::hextile: return "hextile";
    case VNCFrameEncodingType::zlib: return "zlib";
    case VNCFrameEncodingType::tight: return "tight";
    case VNCFrameEncodingType::zrle: return "zrle";
    }
    return {};
}

// Linear search of all(): a number with no enumerator there, e.g. 3, gives nullopt rather than an
// enum holding an unknown value.
std::optional<VNCFrameEncodingType> fromNumber(int64_t number) {
    for (auto type : all())
        if (static_cast<int64_t>(type) == number) return type;
    return std::nullopt;
}

std::optional<VNCFrameEncodingType> fromCaseName(const std::string& name) {
    // Both the wanted name and each case name are lowered, so "COPYRECT" or "CopyRect" match
    // copyRect. Each byte goes to tolower as unsigned char, which tolower needs for bytes above
    // 127.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(name);
    for (auto type : all())
        if (lower(caseName(type)) == wanted) return type;
    return std::nullopt;
}

}  // namespace VNCFrameEncodings

namespace VNCPseudoEncodings {

const std::vector<VNCPseudoEncodingType>& all() {
    static const auto* list = new std::vector<VNCPseudoEncodingType>([] {
        using P = VNCPseudoEncodingType;
        std::vector<P> l{P::lastRect, P::cursor, P::desktopName, P::continuousUpdates, P::desktopSize,
                         P::extendedDesktopSize};
        // k from 1 to 10 gives -256 to -247, the ten compression levels. The next loop gives -32
        // to -23, JPEG quality levels 0 to 9. With the three appended after, the list holds 29
        // entries.
        for (int k = 1; k <= 10; ++k) l.push_back(static_cast<P>(-257 + k));
        for (int k = 0; k <= 9; ++k) l.push_back(static_cast<P>(-32 + k));
        l.push_back(P::extendedClipboard);
        l.push_back(P::fence);
        l.push_back(P::qemuExtendedKeyEvent);
        return l;
    }());
    return *list;
}

std::string description(VNCPseudoEncodingType type) {
    const auto n = static_cast<int64_t>(type);
    switch (type) {
    case VNCPseudoEncodingType::lastRect: return "Last Rectangle";
    case VNCPseudoEncodingType::cursor: return "Cursor";
    case VNCPseudoEncodingType::desktopName: return "Desktop Name";
    case VNCPseudoEncodingType::continuousUpdates: return "Continuous Updates";
    case VNCPseudoEncodingType::desktopSize: return "Desktop Size";
    case VNCPseudoEncodingType::extendedDesktopSize: return "Extended Desktop Size";
    case VNCPseudoEncodingType::extendedClipboard: return "Extended Clipboard";
    case VNCPseudoEncodingType::fence: return "Fence";
    case VNCPseudoEncodingType::qemuExtendedKeyEvent: return "QEMU Extended Key Event";
    default: break;
    }
    // These ranges are reached only through default, as their enumerators have no case above. The
    // level is counted from the range's start: -256 + 257 reads as level 1 and -247 as level 10,
    // while -32 + 32 is JPEG level 0. Any other number gives an empty string.
    if (n >= -256 && n <= -247) return "Compression Level " + std::to_string(n + 257);
    if (n >= -32 && n <= -23) return "JPEG Quality Level " + std::to_string(n + 32);
    return {};
}

std::optional<VNCPseudoEncodingType> fromNumber(int64_t number) {
    for (auto type : all())
        if (static_cast<int64_t>(type) == number) return type;
    return std::nullopt;
}

}  // namespace VNCPseudoEncodings
