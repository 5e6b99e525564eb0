#pragma once

#include <cstdint>
#include <string>

// Writes a BGRA framebuffer (4 bytes per pixel, rows of width × 4 bytes) as an RGB PNG.
// Throws std::runtime_error with a readable reason on failure.
void writePNG(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height);
