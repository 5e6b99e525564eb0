#include "Framebuffer/VNCGeometry.h"

#include <algorithm>

VNCRegion VNCRegion::flipped(const VNCRegion& bounds) const {
    const long flippedY = long(bounds.y()) + long(bounds.height()) - (long(y()) + long(height()));
    return VNCRegion(x(), static_cast<uint16_t>(std::clamp(flippedY, 0L, 65535L)), width(), height());
}
