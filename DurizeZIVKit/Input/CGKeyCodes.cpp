#include "Input/CGKeyCodes.h"

#include <array>
#include <utility>

namespace CGKeyCodes {

namespace {

using K = VNCSpecialKey;

constexpr std::array<std::pair<uint16_t, VNCSpecialKey>, specialKeyCount> table = {{
    {shift, K::shift},
    {rightShift, K::rightShift},
    {control, K::control},
    {rightControl, K::rightControl},
    {option, K::option},
    {rightOption, K::rightOption},
    {command, K::command},
    {rightCommand, K::rightCommand},
    {return_, K::return_},
    {forwardDelete, K::forwardDelete},
    {space, K::space},
    {delete_, K::delete_},
    {tab, K::tab},
    {escape, K::escape},
    {leftArrow, K::leftArrow},
    {upArrow, K::upArrow},
    {rightArrow, K::rightArrow},
    {downArrow, K::downArrow},
    {pageUp, K::pageUp},
    {pageDown, K::pageDown},
    {end, K::end},
    {home, K::home},
    {help, K::insert},
    {ansiKeypadClear, K::keypadClear},
    {ansiKeypadEquals, K::keypadEquals},
    {ansiKeypadDivide, K::keypadDivide},
    {ansiKeypadMultiply, K::keypadMultiply},
    {ansiKeypadMinus, K::keypadMinus},
    {ansiKeypadPlus, K::keypadPlus},
    {ansiKeypadEnter, K::keypadEnter},
    {ansiKeypadDecimal, K::keypadDecimal},
    {f1, K::f1},
    {f2, K::f2},
    {f3, K::f3},
    {f4, K::f4},
    {f5, K::f5},
    {f6, K::f6},
    {f7, K::f7},
    {f8, K::f8},
    {f9, K::f9},
    {f10, K::f10},
    {f11, K::f11},
    {f12, K::f12},
    {f13, K::f13},
    {f14, K::f14},
    {f15, K::f15},
    {f16, K::f16},
    {f17, K::f17},
    {f18, K::f18},
    {f19, K::f19},
}};

// Virtual key codes stay below 0x80, so a direct index replaces the search.
constexpr auto byCode = [] {
    std::array<int8_t, 128> index{};
    index.fill(-1);
    for (const auto& [code, key] : table) index[code] = static_cast<int8_t>(key);
    return index;
}();

}  // namespace

std::optional<VNCSpecialKey> specialKey(uint16_t cgKeyCode) {
    if (cgKeyCode >= byCode.size() || byCode[cgKeyCode] < 0) return std::nullopt;
    return static_cast<VNCSpecialKey>(byCode[cgKeyCode]);
}

}  // namespace CGKeyCodes
