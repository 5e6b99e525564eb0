#pragma once

#include "Framebuffer/VNCGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

// A cursor image: width × height pixels in the order red, green, blue, alpha, not premultiplied.
struct VNCCursor {
    bool isEmpty = true;
    std::vector<uint8_t> imageData;
    VNCSize size;
    VNCPoint hotspot;
    int bitsPerComponent = 0;
    int bitsPerPixel = 0;
    int bytesPerPixel = 0;
    int bytesPerRow = 0;

    static std::shared_ptr<const VNCCursor> empty();
    static std::shared_ptr<const VNCCursor> make(std::vector<uint8_t> rgba, VNCSize size, VNCPoint hotspot);
};
