#include "TerminalText.h"

#include <cstdint>
#include <cstdio>

std::string escapedForTerminal(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const bool isC1 = byte == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
                          static_cast<uint8_t>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || isC1) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, isC1 ? "\\u%04X" : "\\x%02X",
                          isC1 ? static_cast<unsigned>(static_cast<uint8_t>(text[++i])) : byte);
            escaped += buffer;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}
