#pragma once

#include "Protocol/VNCProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

// A server-to-client RFB stream after ServerInit, with the geometry and pixel format it was made for.
// File form: "QRFBSTREAM1\n", width (2), height (2), pixel format (16), then the message bytes.
struct RecordedStream {
    uint16_t width = 0;
    uint16_t height = 0;
    VNCProtocol::PixelFormat pixelFormat;
    std::vector<uint8_t> messages;

    static RecordedStream load(const std::string& path);
    void save(const std::string& path) const;

    // Full-screen Raw frames whose content changes from frame to frame.
    static RecordedStream generateRaw(uint16_t width, uint16_t height, uint8_t depth, unsigned frames);
    // Scrolling: each update copies the screen up by `step` rows and sends the new rows as Raw.
    static RecordedStream generateCopyRect(uint16_t width, uint16_t height, uint8_t depth, unsigned frames);
};
