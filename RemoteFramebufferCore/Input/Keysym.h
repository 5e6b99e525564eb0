#pragma once

#include "Input/UnicodeKeysyms.h"

#include <cstdint>
#include <optional>
#include <string_view>

// X11 key symbols by name, with lookups from function-key numbers, Unicode scalars and USB HID
// keyboard usages. The engine's own key path uses VNCKeyCode; this table serves the core.
namespace Keysym {

inline constexpr uint32_t backspace = 0xFF08;
inline constexpr uint32_t tab = 0xFF09;
inline constexpr uint32_t linefeed = 0xFF0A;
inline constexpr uint32_t clear = 0xFF0B;
inline constexpr uint32_t return_ = 0xFF0D;
inline constexpr uint32_t pause = 0xFF13;
inline constexpr uint32_t scrollLock = 0xFF14;
inline constexpr uint32_t sysReq = 0xFF15;
inline constexpr uint32_t escape = 0xFF1B;
inline constexpr uint32_t delete_ = 0xFFFF;
inline constexpr uint32_t home = 0xFF50;
inline constexpr uint32_t left = 0xFF51;
inline constexpr uint32_t up = 0xFF52;
inline constexpr uint32_t right = 0xFF53;
inline constexpr uint32_t down = 0xFF54;
inline constexpr uint32_t pageUp = 0xFF55;
inline constexpr uint32_t pageDown = 0xFF56;
inline constexpr uint32_t end = 0xFF57;
inline constexpr uint32_t begin = 0xFF58;
inline constexpr uint32_t insert = 0xFF63;
inline constexpr uint32_t menu = 0xFF67;
inline constexpr uint32_t help = 0xFF6A;
inline constexpr uint32_t numLock = 0xFF7F;
inline constexpr uint32_t shiftLeft = 0xFFE1;
inline constexpr uint32_t shiftRight = 0xFFE2;
inline constexpr uint32_t controlLeft = 0xFFE3;
inline constexpr uint32_t controlRight = 0xFFE4;
inline constexpr uint32_t capsLock = 0xFFE5;
inline constexpr uint32_t metaLeft = 0xFFE7;
inline constexpr uint32_t metaRight = 0xFFE8;
inline constexpr uint32_t altLeft = 0xFFE9;
inline constexpr uint32_t altRight = 0xFFEA;
inline constexpr uint32_t superLeft = 0xFFEB;
inline constexpr uint32_t superRight = 0xFFEC;
inline constexpr uint32_t unicodeBase = UnicodeKeysyms::unicodeBase;

// F1 to F12 for n from 1 to 12.
std::optional<uint32_t> function(int n);
// Printable Latin-1 (0x20-0x7E, 0xA0-0xFF) as itself; from U+0100 X11's legacy symbol when one
// stands for the scalar, else a Unicode keysym.
// Controls, surrogates and values beyond U+10FFFF have none.
std::optional<uint32_t> forScalar(char32_t scalar);
// A character given as UTF-8; only a character of exactly one scalar has a symbol.
std::optional<uint32_t> forCharacter(std::string_view character);
constexpr bool isUnicode(uint32_t keysym) { return keysym >= unicodeBase && keysym <= 0x0110FFFF; }
// Usages of the USB HID keyboard page that have no character of their own.
std::optional<uint32_t> forHIDUsage(uint32_t usage);

}  // namespace Keysym
