#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One libjpeg decompressor for a connection's JPEG rectangles, reused for every image. Each image's header is
// parsed once, and its rows are decoded straight into the caller's memory as 4-byte blue, green, red, alpha
// (255) pixels: the framebuffer's own layout, so nothing is converted or copied afterwards.
//
// Threads: one image at a time.
class JPEGDecompressor {
public:
    JPEGDecompressor();  // throws std::bad_alloc when libjpeg cannot set up
    ~JPEGDecompressor();
    JPEGDecompressor(const JPEGDecompressor&) = delete;
    JPEGDecompressor& operator=(const JPEGDecompressor&) = delete;

    // Decodes `image` into `height` rows of `width` pixels, `bytesPerRow` apart from `pixels` on. False when the
    // data is not a JPEG of exactly that size (rows may then be partly written), or has more scans than any
    // real image: a progressive image built to be decoded for minutes is refused. A damaged image that libjpeg
    // can still decode whole (a warning) counts as decoded.
    bool decode(const uint8_t* image, size_t length, uint8_t* pixels, size_t bytesPerRow, size_t width,
                size_t height);

    // The number of scans beyond which an image is refused.
    static constexpr int maximumScans = 500;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<uint8_t*> rows_;  // one pointer per row of the current image
};
