#include "Input/Keysym.h"

namespace Keysym {

std::optional<uint32_t> function(int n) {
    if (n < 1 || n > 12) return std::nullopt;
    return 0xFFBD + static_cast<uint32_t>(n);
}

std::optional<uint32_t> forScalar(char32_t scalar) {
    const uint32_t c = scalar;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    if (c < 0x100 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    return UnicodeKeysyms::forCodePoint(scalar);
}

std::optional<uint32_t> forCharacter(std::string_view character) {
    // Decodes exactly one well-formed scalar spanning the whole text.
    const auto* bytes = reinterpret_cast<const unsigned char*>(character.data());
    const size_t size = character.size();
    if (size == 0) return std::nullopt;
    const unsigned char lead = bytes[0];
    size_t length;
    char32_t scalar;
    char32_t minimum;
    if (lead < 0x80) {
        length = 1, scalar = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (size != length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (bytes[i] & 0x3F);
    }
    if (scalar < minimum) return std::nullopt;  // overlong
    return forScalar(scalar);
}

std::optional<uint32_t> forHIDUsage(uint32_t usage) {
    if (usage >= 0x3A && usage <= 0x45) return 0xFFBE + (usage - 0x3A);  // F1-F12
    switch (usage) {
    case 0x28: return return_;
    case 0x29: return escape;
    case 0x2A: return backspace;
    case 0x2B: return tab;
    case 0x39: return capsLock;
    case 0x49: return insert;
    case 0x4A: return home;
    case 0x4B: return pageUp;
    case 0x4C: return delete_;
    case 0x4D: return end;
    case 0x4E: return pageDown;
    case 0x4F: return right;
    case 0x50: return left;
    case 0x51: return down;
    case 0x52: return up;
    case 0x53: return numLock;
    case 0xE0: return controlLeft;
    case 0xE1: return shiftLeft;
    case 0xE2: return altLeft;
    case 0xE3: return superLeft;
    case 0xE4: return controlRight;
    case 0xE5: return shiftRight;
    case 0xE6: return altRight;
    case 0xE7: return superRight;
    default: return std::nullopt;
    }
}

}  // namespace Keysym
