#pragma once

#include <cstdint>
#include <optional>

// Keys that produce no character of their own, or whose meaning does not depend on the keyboard
// layout: modifiers, editing and navigation keys, the keypad's operator keys, function keys.
// Each platform's view maps its own key codes onto these (macOS virtual key codes below, Qt key
// values in the view); the key symbol each one sends is fixed here for every platform.
// Letters, digits and punctuation are sent from the characters a key produces instead.
enum class VNCSpecialKey : uint8_t {
    shift,
    rightShift,
    control,
    rightControl,
    option,
    rightOption,
    command,
    rightCommand,
    return_,
    forwardDelete,
    space,
    delete_,  // Backspace
    tab,
    escape,
    leftArrow,
    upArrow,
    rightArrow,
    downArrow,
    pageUp,
    pageDown,
    end,
    home,
    insert,  // Help on Apple keyboards
    keypadClear,
    keypadEquals,
    keypadDivide,
    keypadMultiply,
    keypadMinus,
    keypadPlus,
    keypadEnter,
    keypadDecimal,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
};

inline constexpr int specialKeyCount = static_cast<int>(VNCSpecialKey::f19) + 1;

// Function key n (1 to 19), or none.
constexpr std::optional<VNCSpecialKey> functionKey(int n) {
    if (n < 1 || n > 19) return std::nullopt;
    return static_cast<VNCSpecialKey>(static_cast<int>(VNCSpecialKey::f1) + n - 1);
}
