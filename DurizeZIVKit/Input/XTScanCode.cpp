#include "Input/XTScanCode.h"

#include <array>
#include <utility>

namespace VNCXTScanCode {

namespace {

// Evdev codes above the main block, with their XT codes.
constexpr std::array<std::pair<uint16_t, uint16_t>, 38> extendedKeys{{
    {86, 0x56},   // the key between left Shift and Z
    {87, 0x57},   // F11
    {88, 0x58},   // F12
    {89, 0x73},   // Ro
    {92, 0x79},   // Henkan
    {93, 0x70},   // Katakana/Hiragana
    {94, 0x7B},   // Muhenkan
    {96, 0x9C},   // keypad Enter
    {97, 0x9D},   // right Control
    {98, 0xB5},   // keypad /
    {99, 0xB7},   // Print Screen
    {100, 0xB8},  // right Alt (AltGr)
    {102, 0xC7},  // Home
    {103, 0xC8},  // Up
    {104, 0xC9},  // Page Up
    {105, 0xCB},  // Left
    {106, 0xCD},  // Right
    {107, 0xCF},  // End
    {108, 0xD0},  // Down
    {109, 0xD1},  // Page Down
    {110, 0xD2},  // Insert
    {111, 0xD3},  // Delete
    {113, 0xA0},  // Mute
    {114, 0xAE},  // Volume Down
    {115, 0xB0},  // Volume Up
    {116, 0xDE},  // Power
    {117, 0x59},  // keypad =
    {119, 0xC6},  // Pause
    {121, 0x7E},  // keypad comma
    {124, 0x7D},  // Yen
    {125, 0xDB},  // left Super
    {126, 0xDC},  // right Super
    {127, 0xDD},  // Menu
    {142, 0xDF},  // Sleep
    {143, 0xE3},  // Wake
    {163, 0x99},  // Next track
    {164, 0xA2},  // Play/Pause
    {165, 0x90},  // Previous track
}};

}  // namespace

uint32_t fromEvdev(uint32_t evdevCode) {
    // Escape to keypad "." (1 to 83) keep the numbers of the original keyboard.
    if (evdevCode >= 1 && evdevCode <= 83) return evdevCode;
    for (const auto& [evdev, xt] : extendedKeys)
        if (evdev == evdevCode) return xt;
    return 0;
}

}  // namespace VNCXTScanCode
