#include "Credentials/VNCPassword.h"

#include <algorithm>

namespace {

// The length of the UTF-8 sequence starting with this byte, as its lead byte announces it; a stray
// continuation byte counts as a character of its own.
size_t sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::vector<uint8_t> VNCPassword::significantBytes() const {
    const size_t count = std::min(entered.size(), significantLength);
    return {entered.begin(), entered.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string VNCPassword::significant() const {
    size_t end = 0;
    while (end < entered.size()) {
        const size_t next = end + sequenceLength(static_cast<uint8_t>(entered[end]));
        if (next > significantLength || next > entered.size()) break;
        end = next;
    }
    return entered.substr(0, end);
}

std::optional<std::string> VNCPassword::truncationWarning() const {
    const size_t n = entered.size();
    if (n <= significantLength) return std::nullopt;
    const std::string limit = std::to_string(significantLength);
    const std::string ignored = std::to_string(n - significantLength);
    const bool singleBytes = std::all_of(entered.begin(), entered.end(), [](char c) { return (c & 0x80) == 0; });
    if (singleBytes)
        return "Only the first " + limit + " characters will be used. VNC authentication cannot use more, so the "
               "remaining " + ignored + " will be ignored.";
    return "Only the first " + limit + " bytes will be used, and accented or non-Latin characters take more than "
           "one byte each. This password is " + std::to_string(n) + " bytes, so " + ignored + " will be ignored.";
}
