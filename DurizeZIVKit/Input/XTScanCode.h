#pragma once

#include <cstdint>

// XT (set 1) scan codes, as QEMU's extended key events carry them: one byte, with the 0xE0
// prefix of the extended keys folded into the high bit.
namespace VNCXTScanCode {

// The scan code of a Linux input (evdev) key code; 0 for keys without one here. X11 and Wayland
// key codes are evdev codes plus 8.
uint32_t fromEvdev(uint32_t evdevCode);

}  // namespace VNCXTScanCode
