#pragma once

#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

[[gnu::cold, gnu::noinline]] inline void logSubRectangleOutside(VNCFramebuffer& framebuffer, size_t x, size_t y,
                                                                uint16_t width, uint16_t height) {
    framebuffer.logger().logError("Invalid region: x: " + std::to_string(x) + ", y: " + std::to_string(y) +
                                  "; width: " + std::to_string(width) + ", height: " + std::to_string(height));
}

// A sub-rectangle placed at an offset inside its rectangle. The sum of position and offset can pass
// the 16-bit range of a region; such a sub-rectangle is refused like any other region outside the
// framebuffer (logged, nothing painted) instead of wrapping around to the left or top edge.
inline std::optional<VNCRegion> subRectangleRegion(VNCFramebuffer& framebuffer, size_t x, size_t y, uint16_t width,
                                                   uint16_t height) {
    if (x > UINT16_MAX || y > UINT16_MAX) [[unlikely]] {
        logSubRectangleOutside(framebuffer, x, y, width, height);
        return std::nullopt;
    }
    return VNCRegion(static_cast<uint16_t>(x), static_cast<uint16_t>(y), width, height);
}
