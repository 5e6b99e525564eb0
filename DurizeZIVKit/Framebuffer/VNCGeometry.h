#pragma once

#include <cstdint>
#include <string>

struct VNCPoint {
    uint16_t x = 0;
    uint16_t y = 0;
    static constexpr VNCPoint zero() { return {}; }
    std::string description() const { return "x: " + std::to_string(x) + ", y: " + std::to_string(y); }
    friend bool operator==(const VNCPoint&, const VNCPoint&) = default;
};

struct VNCSize {
    uint16_t width = 0;
    uint16_t height = 0;
    static constexpr VNCSize zero() { return {}; }
    std::string description() const {
        return "width: " + std::to_string(width) + ", height: " + std::to_string(height);
    }
    friend bool operator==(const VNCSize&, const VNCSize&) = default;
};

struct VNCRegion {
    VNCPoint location;
    VNCSize size;

    constexpr VNCRegion() = default;
    constexpr VNCRegion(VNCPoint l, VNCSize s) : location(l), size(s) {}
    constexpr VNCRegion(uint16_t x, uint16_t y, uint16_t width, uint16_t height)
        : location{x, y}, size{width, height} {}
    static constexpr VNCRegion zero() { return {}; }

    uint16_t x() const { return location.x; }
    uint16_t y() const { return location.y; }
    uint16_t width() const { return size.width; }
    uint16_t height() const { return size.height; }

    // Between a top-left and a bottom-left origin inside `bounds`.
    VNCRegion flipped(const VNCRegion& bounds) const;
    std::string description() const { return location.description() + "; " + size.description(); }
    friend bool operator==(const VNCRegion&, const VNCRegion&) = default;
};

struct VNCScreen {
    uint32_t id = 0;
    VNCRegion frame;
    friend bool operator==(const VNCScreen&, const VNCScreen&) = default;
};
