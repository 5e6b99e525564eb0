/*
 * Converts UTF-8 text to the Latin-1 bytes of a ClientCutText message, one decoded code point at a
 * time. A lone LF becomes CR LF and a trailing CR gets an LF. A few typographic characters are
 * mapped to ASCII, and anything else above U+00FF, or any malformed sequence, becomes '?'.
 */
#include "Clipboard/VNCClipboardText.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <initializer_list>

std::vector<uint8_t> clientCutTextBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    // The extra sixteenth leaves room for the bytes added when LF becomes CR LF or an ellipsis
    // becomes three dots.
    bytes.reserve(text.size() + text.size() / 16);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
    size_t offset = 0;
    auto append = [&bytes](std::initializer_list<uint8_t> list) { bytes.insert(bytes.end(), list); };
    while (offset < size) {
        UChar32 c;
        // U8_NEXT works on 32-bit offsets; walk the text in windows so any length is fine.
        const size_t windowStart = offset;
        const int32_t windowLength = static_cast<int32_t>(std::min<size_t>(size - windowStart, INT32_MAX));
        int32_t position = 0;
        // U8_NEXT decodes one code point starting at the window's first byte and advances position
        // past it; for a malformed sequence it sets c negative.
        U8_NEXT(data + windowStart, position, windowLength, c);
        offset = windowStart + static_cast<size_t>(position);
        switch (c) {
        case 0x0A:
            // An LF is preceded by a CR only if the last output byte is not already a CR, so
            // "a\r\nb" and "a\nb" both give 61 0D 0A 62.
            if (bytes.empty() || bytes.back() != 0x0D) bytes.push_back(0x0D);
            bytes.push_back(0x0A);
            break;
        case 0x0D: bytes.push_back(0x0D); break;
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: bytes.push_back('-'); break;
        case 0x2018: case 0x2019: case 0x201A: case 0x2039: case 0x203A: bytes.push_back('\''); break;
        case 0x201C: case 0x201D: case 0x201E: bytes.push_back('"'); break;
        case 0x2026: append({'.', '.', '.'}); break;
        case 0x2028: case 0x2029: append({0x0D, 0x0A}); break;
        // A negative c (malformed input) or any code point above 0xFF becomes '?'; for example,
        // U+00E9 gives byte E9 and U+20AC gives '?'.
        default: bytes.push_back(c >= 0 && c < 0x100 ? static_cast<uint8_t>(c) : '?'); break;
        }
    }
    // Example: "a\r" gives 61 0D 0A.
    if (!bytes.empty() && bytes.back() == 0x0D) bytes.push_back(0x0A);
    return bytes;
}
