#pragma once

#include "Input/VNCSpecialKey.h"

#include <cstdint>
#include <optional>

// The virtual key codes of Apple keyboards (the kVK_ constants of macOS), as reported by the
// first platform's key events. A view on another platform maps its own codes onto VNCSpecialKey.
namespace CGKeyCodes {

inline constexpr uint16_t ansiA = 0x00;
inline constexpr uint16_t ansiS = 0x01;
inline constexpr uint16_t ansiD = 0x02;
inline constexpr uint16_t ansiF = 0x03;
inline constexpr uint16_t ansiH = 0x04;
inline constexpr uint16_t ansiG = 0x05;
inline constexpr uint16_t ansiZ = 0x06;
inline constexpr uint16_t ansiX = 0x07;
inline constexpr uint16_t ansiC = 0x08;
inline constexpr uint16_t ansiV = 0x09;
inline constexpr uint16_t isoSection = 0x0A;
inline constexpr uint16_t ansiB = 0x0B;
inline constexpr uint16_t ansiQ = 0x0C;
inline constexpr uint16_t ansiW = 0x0D;
inline constexpr uint16_t ansiE = 0x0E;
inline constexpr uint16_t ansiR = 0x0F;
inline constexpr uint16_t ansiY = 0x10;
inline constexpr uint16_t ansiT = 0x11;
inline constexpr uint16_t ansi1 = 0x12;
inline constexpr uint16_t ansi2 = 0x13;
inline constexpr uint16_t ansi3 = 0x14;
inline constexpr uint16_t ansi4 = 0x15;
inline constexpr uint16_t ansi6 = 0x16;
inline constexpr uint16_t ansi5 = 0x17;
inline constexpr uint16_t ansiEqual = 0x18;
inline constexpr uint16_t ansi9 = 0x19;
inline constexpr uint16_t ansi7 = 0x1A;
inline constexpr uint16_t ansiMinus = 0x1B;
inline constexpr uint16_t ansi8 = 0x1C;
inline constexpr uint16_t ansi0 = 0x1D;
inline constexpr uint16_t ansiRightBracket = 0x1E;
inline constexpr uint16_t ansiO = 0x1F;
inline constexpr uint16_t ansiU = 0x20;
inline constexpr uint16_t ansiLeftBracket = 0x21;
inline constexpr uint16_t ansiI = 0x22;
inline constexpr uint16_t ansiP = 0x23;
inline constexpr uint16_t return_ = 0x24;
inline constexpr uint16_t ansiL = 0x25;
inline constexpr uint16_t ansiJ = 0x26;
inline constexpr uint16_t ansiQuote = 0x27;
inline constexpr uint16_t ansiK = 0x28;
inline constexpr uint16_t ansiSemicolon = 0x29;
inline constexpr uint16_t ansiBackslash = 0x2A;
inline constexpr uint16_t ansiComma = 0x2B;
inline constexpr uint16_t ansiSlash = 0x2C;
inline constexpr uint16_t ansiN = 0x2D;
inline constexpr uint16_t ansiM = 0x2E;
inline constexpr uint16_t ansiPeriod = 0x2F;
inline constexpr uint16_t tab = 0x30;
inline constexpr uint16_t space = 0x31;
inline constexpr uint16_t ansiGrave = 0x32;
inline constexpr uint16_t delete_ = 0x33;
inline constexpr uint16_t escape = 0x35;
inline constexpr uint16_t rightCommand = 0x36;
inline constexpr uint16_t command = 0x37;
inline constexpr uint16_t shift = 0x38;
inline constexpr uint16_t capsLock = 0x39;
inline constexpr uint16_t option = 0x3A;
inline constexpr uint16_t control = 0x3B;
inline constexpr uint16_t rightShift = 0x3C;
inline constexpr uint16_t rightOption = 0x3D;
inline constexpr uint16_t rightControl = 0x3E;
inline constexpr uint16_t function = 0x3F;
inline constexpr uint16_t f17 = 0x40;
inline constexpr uint16_t ansiKeypadDecimal = 0x41;
inline constexpr uint16_t ansiKeypadMultiply = 0x43;
inline constexpr uint16_t ansiKeypadPlus = 0x45;
inline constexpr uint16_t ansiKeypadClear = 0x47;
inline constexpr uint16_t volumeUp = 0x48;
inline constexpr uint16_t volumeDown = 0x49;
inline constexpr uint16_t mute = 0x4A;
inline constexpr uint16_t ansiKeypadDivide = 0x4B;
inline constexpr uint16_t ansiKeypadEnter = 0x4C;
inline constexpr uint16_t ansiKeypadMinus = 0x4E;
inline constexpr uint16_t f18 = 0x4F;
inline constexpr uint16_t f19 = 0x50;
inline constexpr uint16_t ansiKeypadEquals = 0x51;
inline constexpr uint16_t ansiKeypad0 = 0x52;
inline constexpr uint16_t ansiKeypad1 = 0x53;
inline constexpr uint16_t ansiKeypad2 = 0x54;
inline constexpr uint16_t ansiKeypad3 = 0x55;
inline constexpr uint16_t ansiKeypad4 = 0x56;
inline constexpr uint16_t ansiKeypad5 = 0x57;
inline constexpr uint16_t ansiKeypad6 = 0x58;
inline constexpr uint16_t ansiKeypad7 = 0x59;
inline constexpr uint16_t f20 = 0x5A;
inline constexpr uint16_t ansiKeypad8 = 0x5B;
inline constexpr uint16_t ansiKeypad9 = 0x5C;
inline constexpr uint16_t jisYen = 0x5D;
inline constexpr uint16_t jisUnderscore = 0x5E;
inline constexpr uint16_t jisKeypadComma = 0x5F;
inline constexpr uint16_t f5 = 0x60;
inline constexpr uint16_t f6 = 0x61;
inline constexpr uint16_t f7 = 0x62;
inline constexpr uint16_t f3 = 0x63;
inline constexpr uint16_t f8 = 0x64;
inline constexpr uint16_t f9 = 0x65;
inline constexpr uint16_t jisEisu = 0x66;
inline constexpr uint16_t f11 = 0x67;
inline constexpr uint16_t jisKana = 0x68;
inline constexpr uint16_t f13 = 0x69;
inline constexpr uint16_t f16 = 0x6A;
inline constexpr uint16_t f14 = 0x6B;
inline constexpr uint16_t f10 = 0x6D;
inline constexpr uint16_t f12 = 0x6F;
inline constexpr uint16_t f15 = 0x71;
inline constexpr uint16_t help = 0x72;
inline constexpr uint16_t home = 0x73;
inline constexpr uint16_t pageUp = 0x74;
inline constexpr uint16_t forwardDelete = 0x75;
inline constexpr uint16_t f4 = 0x76;
inline constexpr uint16_t end = 0x77;
inline constexpr uint16_t f2 = 0x78;
inline constexpr uint16_t pageDown = 0x79;
inline constexpr uint16_t f1 = 0x7A;
inline constexpr uint16_t leftArrow = 0x7B;
inline constexpr uint16_t rightArrow = 0x7C;
inline constexpr uint16_t downArrow = 0x7D;
inline constexpr uint16_t upArrow = 0x7E;

// The special key an Apple virtual key code stands for. Caps Lock, Fn, the keypad digits,
// letters, digits, punctuation, the volume keys and F20 have none.
std::optional<VNCSpecialKey> specialKey(uint16_t cgKeyCode);

}  // namespace CGKeyCodes
