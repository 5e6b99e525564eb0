#include "RecordedStream.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

const char magic[] = "QRFBSTREAM1\n";

void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(uint8_t(v >> 8));
    d.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
}

void rectangleHeader(std::vector<uint8_t>& d, uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
    put16(d, x);
    put16(d, y);
    put16(d, w);
    put16(d, h);
    put32(d, uint32_t(encoding));
}

// A pixel value in the stream's format, written little-endian like the engine's requested formats.
void putPixel(std::vector<uint8_t>& d, const VNCProtocol::PixelFormat& f, uint32_t seed) {
    const uint32_t r = (seed * 7) & f.redMax, g = (seed >> 3) & f.greenMax, b = (seed * 13 + 5) & f.blueMax;
    const uint32_t v = r << f.redShift | g << f.greenShift | b << f.blueShift;
    for (int i = 0; i < f.bitsPerPixel / 8; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

void rawRows(std::vector<uint8_t>& d, const VNCProtocol::PixelFormat& f, uint16_t width, uint16_t y, uint16_t rows,
             unsigned frame) {
    rectangleHeader(d, 0, y, width, rows, 0);
    for (uint32_t row = y; row < uint32_t(y) + rows; ++row)
        for (uint32_t x = 0; x < width; ++x) putPixel(d, f, x * 3 + row * 5 + frame * 11);
}

}  // namespace

RecordedStream RecordedStream::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + path);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t headerSize = 12 + 4 + 16;
    if (all.size() < headerSize || std::memcmp(all.data(), magic, 12) != 0) {
        throw std::runtime_error(path + " is not a recorded RFB stream.");
    }
    RecordedStream s;
    s.width = uint16_t(all[12] << 8 | all[13]);
    s.height = uint16_t(all[14] << 8 | all[15]);
    s.pixelFormat = VNCProtocol::PixelFormat::decode(std::span<const uint8_t, 16>(all.data() + 16, 16));
    s.messages.assign(all.begin() + headerSize, all.end());
    return s;
}

void RecordedStream::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(magic, 12);
    std::vector<uint8_t> header;
    put16(header, width);
    put16(header, height);
    auto pf = pixelFormat.encode();
    header.insert(header.end(), pf.begin(), pf.end());
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(messages.data()), std::streamsize(messages.size()));
    if (!out) throw std::runtime_error("Cannot write " + path);
}

RecordedStream RecordedStream::generateRaw(uint16_t width, uint16_t height, uint8_t depth, unsigned frames) {
    RecordedStream s{width, height, VNCProtocol::PixelFormat::forColorDepth(depth), {}};
    for (unsigned frame = 0; frame < frames; ++frame) {
        // Bands of 64 rows, as servers split large updates.
        const uint16_t band = 64;
        const uint16_t count = uint16_t((height + band - 1) / band);
        if (frame == 0) {
            s.messages.reserve(size_t(frames) * (4 + count * 12 + size_t(width) * height * (s.pixelFormat.bitsPerPixel / 8)));
        }
        s.messages.insert(s.messages.end(), {0, 0});
        put16(s.messages, count);
        for (uint16_t y = 0; y < height; y = uint16_t(y + band))
            rawRows(s.messages, s.pixelFormat, width, y, uint16_t(std::min<int>(band, height - y)), frame);
    }
    return s;
}

RecordedStream RecordedStream::generateCopyRect(uint16_t width, uint16_t height, uint8_t depth, unsigned frames) {
    RecordedStream s{width, height, VNCProtocol::PixelFormat::forColorDepth(depth), {}};
    s.messages.insert(s.messages.end(), {0, 0});
    put16(s.messages, 1);
    rawRows(s.messages, s.pixelFormat, width, 0, height, 0);
    const uint16_t step = 16;
    for (unsigned frame = 1; frame <= frames; ++frame) {
        s.messages.insert(s.messages.end(), {0, 0});
        put16(s.messages, 2);
        rectangleHeader(s.messages, 0, 0, width, uint16_t(height - step), 1);
        put16(s.messages, 0);
        put16(s.messages, step);
        rawRows(s.messages, s.pixelFormat, width, uint16_t(height - step), step, frame);
    }
    return s;
}
