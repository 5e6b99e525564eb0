#include "Input/VNCMouseButton.h"

std::optional<VNCMouseButton> mouseButtonFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<VNCMouseButton>(rawValue);
}

std::optional<VNCMouseWheel> mouseWheelFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<VNCMouseWheel>(rawValue);
}
