#pragma once

#include "Input/VNCSpecialKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An X11 key symbol, the value a KeyEvent carries. Plain value; all operations are thread-safe.
class VNCKeyCode {
public:
    constexpr VNCKeyCode() = default;
    constexpr explicit VNCKeyCode(uint32_t rawValue) : rawValue_(rawValue) {}
    static constexpr VNCKeyCode asciiCharacter(uint8_t character) { return VNCKeyCode(character); }

    constexpr uint32_t rawValue() const { return rawValue_; }
    // Apple Remote Desktop servers expect Meta for Option and Hyper for Command.
    constexpr uint32_t rawValue(bool forAppleRemoteDesktop) const {
        if (!forAppleRemoteDesktop) return rawValue_;
        switch (rawValue_) {
        case 0xFFEB: return 0xFFED;
        case 0xFFEC: return 0xFFEE;
        case 0xFFE9: return 0xFFE7;
        case 0xFFEA: return 0xFFE8;
        default: return rawValue_;
        }
    }

    // The constant's display name ("L⇧", "Page Up", "F12"), or none for other symbols.
    std::optional<std::string_view> name() const;
    std::string hexDescription() const;  // "0x41"
    std::string description() const;    // name, else hexDescription

    friend constexpr bool operator==(VNCKeyCode, VNCKeyCode) = default;

    static const VNCKeyCode shift, rightShift, control, rightControl;
    static const VNCKeyCode option, optionForARD, rightOption, rightOptionForARD;
    static const VNCKeyCode command, commandForARD, rightCommand, rightCommandForARD;
    static const VNCKeyCode return_, forwardDelete, space, delete_, tab, escape;
    static const VNCKeyCode leftArrow, upArrow, rightArrow, downArrow;
    static const VNCKeyCode pageUp, pageDown, end, home, insert;
    static const VNCKeyCode ansiKeypadClear, ansiKeypadEquals, ansiKeypadDivide, ansiKeypadMultiply;
    static const VNCKeyCode ansiKeypadMinus, ansiKeypadPlus, ansiKeypadEnter, ansiKeypadDecimal;
    static const VNCKeyCode f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19;

    // The symbol a special key sends, the same on every platform.
    static VNCKeyCode from(VNCSpecialKey key);
    // The symbol for an Apple virtual key code, or none when the key is not a special key.
    static std::optional<VNCKeyCode> fromCGKeyCode(uint16_t cgKeyCode);

    // What one key event sends: the special key's symbol when it is one, otherwise the symbols of
    // the characters the key produced (ignoring modifiers), otherwise nothing.
    static std::vector<VNCKeyCode> keyCodesFrom(std::optional<VNCSpecialKey> key, std::string_view characters);
    static std::vector<VNCKeyCode> keyCodesFrom(uint16_t cgKeyCode, std::optional<std::string_view> characters);
    // The symbols of UTF-8 text, character (extended grapheme cluster) by character; malformed
    // UTF-8 sequences produce nothing.
    static std::vector<VNCKeyCode> keyCodesFrom(std::string_view characters);
    // The symbols of one character: none for line breaks, controls, marks, spaces other than
    // the ASCII space and other non-graphic characters; its ASCII code for an ASCII character;
    // otherwise one symbol per Unicode scalar: Latin-1 as itself, beyond it X11's legacy symbol
    // for the scalar when there is one (€ is 0x20AC, Ж is 0x6F6), else 0x01000000 + the scalar.
    static std::vector<VNCKeyCode> withCharacter(std::string_view character);

private:
    uint32_t rawValue_ = 0;
};

inline constexpr VNCKeyCode VNCKeyCode::shift{0xFFE1};
inline constexpr VNCKeyCode VNCKeyCode::rightShift{0xFFE2};
inline constexpr VNCKeyCode VNCKeyCode::control{0xFFE3};
inline constexpr VNCKeyCode VNCKeyCode::rightControl{0xFFE4};
inline constexpr VNCKeyCode VNCKeyCode::option{0xFFE9};
inline constexpr VNCKeyCode VNCKeyCode::optionForARD{0xFFE7};
inline constexpr VNCKeyCode VNCKeyCode::rightOption{0xFFEA};
inline constexpr VNCKeyCode VNCKeyCode::rightOptionForARD{0xFFE8};
inline constexpr VNCKeyCode VNCKeyCode::command{0xFFEB};
inline constexpr VNCKeyCode VNCKeyCode::commandForARD{0xFFED};
inline constexpr VNCKeyCode VNCKeyCode::rightCommand{0xFFEC};
inline constexpr VNCKeyCode VNCKeyCode::rightCommandForARD{0xFFEE};
inline constexpr VNCKeyCode VNCKeyCode::return_{0xFF0D};
inline constexpr VNCKeyCode VNCKeyCode::forwardDelete{0xFFFF};
inline constexpr VNCKeyCode VNCKeyCode::space{0x0020};
inline constexpr VNCKeyCode VNCKeyCode::delete_{0xFF08};
inline constexpr VNCKeyCode VNCKeyCode::tab{0xFF09};
inline constexpr VNCKeyCode VNCKeyCode::escape{0xFF1B};
inline constexpr VNCKeyCode VNCKeyCode::leftArrow{0xFF51};
inline constexpr VNCKeyCode VNCKeyCode::upArrow{0xFF52};
inline constexpr VNCKeyCode VNCKeyCode::rightArrow{0xFF53};
inline constexpr VNCKeyCode VNCKeyCode::downArrow{0xFF54};
inline constexpr VNCKeyCode VNCKeyCode::pageUp{0xFF55};
inline constexpr VNCKeyCode VNCKeyCode::pageDown{0xFF56};
inline constexpr VNCKeyCode VNCKeyCode::end{0xFF57};
inline constexpr VNCKeyCode VNCKeyCode::home{0xFF50};
inline constexpr VNCKeyCode VNCKeyCode::insert{0xFF63};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadClear{0xFF0B};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadEquals{0xFFBD};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadDivide{0xFFAF};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadMultiply{0xFFAA};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadMinus{0xFFAD};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadPlus{0xFFAB};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadEnter{0xFF8D};
inline constexpr VNCKeyCode VNCKeyCode::ansiKeypadDecimal{0xFFAC};
inline constexpr VNCKeyCode VNCKeyCode::f1{0xFFBE};
inline constexpr VNCKeyCode VNCKeyCode::f2{0xFFBF};
inline constexpr VNCKeyCode VNCKeyCode::f3{0xFFC0};
inline constexpr VNCKeyCode VNCKeyCode::f4{0xFFC1};
inline constexpr VNCKeyCode VNCKeyCode::f5{0xFFC2};
inline constexpr VNCKeyCode VNCKeyCode::f6{0xFFC3};
inline constexpr VNCKeyCode VNCKeyCode::f7{0xFFC4};
inline constexpr VNCKeyCode VNCKeyCode::f8{0xFFC5};
inline constexpr VNCKeyCode VNCKeyCode::f9{0xFFC6};
inline constexpr VNCKeyCode VNCKeyCode::f10{0xFFC7};
inline constexpr VNCKeyCode VNCKeyCode::f11{0xFFC8};
inline constexpr VNCKeyCode VNCKeyCode::f12{0xFFC9};
inline constexpr VNCKeyCode VNCKeyCode::f13{0xFFCA};
inline constexpr VNCKeyCode VNCKeyCode::f14{0xFFCB};
inline constexpr VNCKeyCode VNCKeyCode::f15{0xFFCC};
inline constexpr VNCKeyCode VNCKeyCode::f16{0xFFCD};
inline constexpr VNCKeyCode VNCKeyCode::f17{0xFFCE};
inline constexpr VNCKeyCode VNCKeyCode::f18{0xFFCF};
inline constexpr VNCKeyCode VNCKeyCode::f19{0xFFD0};
