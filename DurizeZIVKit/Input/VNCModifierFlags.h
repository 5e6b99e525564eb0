#pragma once

#include "Input/VNCSpecialKey.h"

#include <cstdint>
#include <vector>

// The side-specific modifier bits of a key event, with the values of the first platform's
// device-dependent modifier flags. A view fills them from whatever its platform reports per side.
// Caps Lock, Fn and the side-independent flags have no bit here: a change of them sends nothing.
struct VNCModifierFlags {
    uint32_t rawValue = 0;

    static constexpr uint32_t leftControl = 0x0001;
    static constexpr uint32_t leftShift = 0x0002;
    static constexpr uint32_t rightShift = 0x0004;
    static constexpr uint32_t leftCommand = 0x0008;
    static constexpr uint32_t rightCommand = 0x0010;
    static constexpr uint32_t leftOption = 0x0020;
    static constexpr uint32_t rightOption = 0x0040;
    static constexpr uint32_t rightControl = 0x2000;

    friend constexpr bool operator==(VNCModifierFlags, VNCModifierFlags) = default;
};

struct VNCModifierChange {
    VNCSpecialKey key;
    bool isDown;
    friend constexpr bool operator==(const VNCModifierChange&, const VNCModifierChange&) = default;
};

// The presses and releases that lead from `previous` to `current`, in the order left Shift,
// right Shift, left Control, right Control, left Option, right Option, left Command, right Command.
std::vector<VNCModifierChange> modifierChanges(VNCModifierFlags previous, VNCModifierFlags current);
