#pragma once

#include <cstdint>
#include <optional>

enum class VNCMouseButton : int { left = 0, middle = 1, right = 2 };
enum class VNCMouseWheel : int { left = 0, right = 1, up = 2, down = 3 };

std::optional<VNCMouseButton> mouseButtonFromRawValue(int rawValue);
std::optional<VNCMouseWheel> mouseWheelFromRawValue(int rawValue);

// The set of pressed buttons as the RFB button mask of PointerEvent: bit n - 1 is button n.
struct MousePointerButton {
    uint8_t rawValue = 0;

    static constexpr uint8_t left = 0x01;         // button 1
    static constexpr uint8_t middle = 0x02;       // button 2
    static constexpr uint8_t right = 0x04;        // button 3
    static constexpr uint8_t wheelUp = 0x08;      // button 4
    static constexpr uint8_t wheelDown = 0x10;    // button 5
    static constexpr uint8_t wheelLeft = 0x20;    // button 6
    static constexpr uint8_t wheelRight = 0x40;   // button 7

    static constexpr uint8_t bit(VNCMouseButton button) {
        switch (button) {
        case VNCMouseButton::left: return left;
        case VNCMouseButton::middle: return middle;
        case VNCMouseButton::right: return right;
        }
        return 0;
    }
    static constexpr uint8_t bit(VNCMouseWheel wheel) {
        switch (wheel) {
        case VNCMouseWheel::up: return wheelUp;
        case VNCMouseWheel::down: return wheelDown;
        case VNCMouseWheel::left: return wheelLeft;
        case VNCMouseWheel::right: return wheelRight;
        }
        return 0;
    }

    constexpr bool contains(uint8_t bits) const { return (rawValue & bits) == bits; }
    constexpr void insert(uint8_t bits) { rawValue = static_cast<uint8_t>(rawValue | bits); }
    constexpr void remove(uint8_t bits) { rawValue = static_cast<uint8_t>(rawValue & ~bits); }
    friend constexpr bool operator==(MousePointerButton, MousePointerButton) = default;
};
