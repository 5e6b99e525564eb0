#pragma once

#include <cstdint>

// The X11 key symbol that types one Unicode code point. X servers read symbols from 0x100 up as
// their own legacy symbols, so a code point beyond Latin-1 has to be sent as the legacy symbol
// that stands for it, or else as a Unicode symbol (0x01000000 + code point).
namespace UnicodeKeysyms {

inline constexpr uint32_t unicodeBase = 0x01000000;

// Latin-1 (below 0x100) as itself; the legacy symbol when X11 defines one for the code point;
// otherwise 0x01000000 + the code point. Which code points may be typed at all is the caller's
// choice.
uint32_t forCodePoint(char32_t codePoint);

}  // namespace UnicodeKeysyms
