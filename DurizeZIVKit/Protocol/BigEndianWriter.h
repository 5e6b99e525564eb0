#pragma once

#include <cstdint>
#include <vector>

// Appends numbers in network byte order, as every RFB message carries them.
namespace VNCBigEndian {

inline void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

inline void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace VNCBigEndian
