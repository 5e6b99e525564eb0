#pragma once

#include <cstddef>
#include <cstdint>

// Expands one row of packed palette indices, most significant bits first, into `out`. Returns the AND of
// every value written: palette slots past the palette's size hold 0, the one value without alpha, so an index
// out of range shows as a cleared alpha byte without a test per pixel.
template <unsigned Bits>
inline uint32_t expandPackedRow(const uint8_t* __restrict p, uint32_t* __restrict out, size_t width,
                                const uint32_t* __restrict palette) {
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    uint32_t all = ~0u;
    size_t x = 0;
    for (; x + perByte <= width; x += perByte, ++p) {
        const unsigned byte = *p;
        for (unsigned k = 0; k < perByte; ++k) {
            const uint32_t value = palette[(byte >> (8 - Bits * (k + 1))) & mask];
            out[x + k] = value;
            all &= value;
        }
    }
    for (unsigned k = 0; x < width; ++k, ++x) {
        const uint32_t value = palette[(*p >> (8 - Bits * (k + 1))) & mask];
        out[x] = value;
        all &= value;
    }
    return all;
}
