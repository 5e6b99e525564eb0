#include "Input/VNCModifierFlags.h"

#include <array>
#include <utility>

std::vector<VNCModifierChange> modifierChanges(VNCModifierFlags previous, VNCModifierFlags current) {
    using F = VNCModifierFlags;
    using K = VNCSpecialKey;
    static constexpr std::array<std::pair<uint32_t, VNCSpecialKey>, 8> sides = {{
        {F::leftShift, K::shift},
        {F::rightShift, K::rightShift},
        {F::leftControl, K::control},
        {F::rightControl, K::rightControl},
        {F::leftOption, K::option},
        {F::rightOption, K::rightOption},
        {F::leftCommand, K::command},
        {F::rightCommand, K::rightCommand},
    }};
    std::vector<VNCModifierChange> changes;
    for (const auto& [bit, key] : sides) {
        const bool was = (previous.rawValue & bit) != 0;
        const bool is = (current.rawValue & bit) != 0;
        if (was != is) changes.push_back({key, is});
    }
    return changes;
}
