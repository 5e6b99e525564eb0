#include "Input/VNCKeyCode.h"

#include "Input/CGKeyCodes.h"
#include "Input/UnicodeKeysyms.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr std::array<VNCKeyCode, specialKeyCount> symbolBySpecialKey = {
    VNCKeyCode::shift,          VNCKeyCode::rightShift,       VNCKeyCode::control,
    VNCKeyCode::rightControl,   VNCKeyCode::option,           VNCKeyCode::rightOption,
    VNCKeyCode::command,        VNCKeyCode::rightCommand,     VNCKeyCode::return_,
    VNCKeyCode::forwardDelete,  VNCKeyCode::space,            VNCKeyCode::delete_,
    VNCKeyCode::tab,            VNCKeyCode::escape,           VNCKeyCode::leftArrow,
    VNCKeyCode::upArrow,        VNCKeyCode::rightArrow,       VNCKeyCode::downArrow,
    VNCKeyCode::pageUp,         VNCKeyCode::pageDown,         VNCKeyCode::end,
    VNCKeyCode::home,           VNCKeyCode::insert,           VNCKeyCode::ansiKeypadClear,
    VNCKeyCode::ansiKeypadEquals, VNCKeyCode::ansiKeypadDivide, VNCKeyCode::ansiKeypadMultiply,
    VNCKeyCode::ansiKeypadMinus, VNCKeyCode::ansiKeypadPlus,  VNCKeyCode::ansiKeypadEnter,
    VNCKeyCode::ansiKeypadDecimal, VNCKeyCode::f1,            VNCKeyCode::f2,
    VNCKeyCode::f3,             VNCKeyCode::f4,               VNCKeyCode::f5,
    VNCKeyCode::f6,             VNCKeyCode::f7,               VNCKeyCode::f8,
    VNCKeyCode::f9,             VNCKeyCode::f10,              VNCKeyCode::f11,
    VNCKeyCode::f12,            VNCKeyCode::f13,              VNCKeyCode::f14,
    VNCKeyCode::f15,            VNCKeyCode::f16,              VNCKeyCode::f17,
    VNCKeyCode::f18,            VNCKeyCode::f19,
};

struct NamedSymbol {
    uint32_t value;
    std::string_view name;
};

// Sorted by value for the binary search in name().
constexpr auto namedSymbols = [] {
    std::array<NamedSymbol, 54> names = {{
        {0x0020, "Space"},
        {0xFF08, "Delete"},
        {0xFF09, "Tab"},
        {0xFF0B, "Keypad Clear"},
        {0xFF0D, "Return/Enter"},
        {0xFF1B, "Escape"},
        {0xFF50, "Home"},
        {0xFF51, "←"},
        {0xFF52, "↑"},
        {0xFF53, "→"},
        {0xFF54, "↓"},
        {0xFF55, "Page Up"},
        {0xFF56, "Page Down"},
        {0xFF57, "End"},
        {0xFF63, "Insert"},
        {0xFF8D, "Keypad Enter"},
        {0xFFAA, "Keypad *"},
        {0xFFAB, "Keypad +"},
        {0xFFAC, "Keypad Decimal"},
        {0xFFAD, "Keypad -"},
        {0xFFAF, "Keypad /"},
        {0xFFBD, "Keypad ="},
        {0xFFBE, "F1"},
        {0xFFBF, "F2"},
        {0xFFC0, "F3"},
        {0xFFC1, "F4"},
        {0xFFC2, "F5"},
        {0xFFC3, "F6"},
        {0xFFC4, "F7"},
        {0xFFC5, "F8"},
        {0xFFC6, "F9"},
        {0xFFC7, "F10"},
        {0xFFC8, "F11"},
        {0xFFC9, "F12"},
        {0xFFCA, "F13"},
        {0xFFCB, "F14"},
        {0xFFCC, "F15"},
        {0xFFCD, "F16"},
        {0xFFCE, "F17"},
        {0xFFCF, "F18"},
        {0xFFD0, "F19"},
        {0xFFE1, "L⇧"},
        {0xFFE2, "R⇧"},
        {0xFFE3, "L⋀"},
        {0xFFE4, "R⋀"},
        {0xFFE7, "L⌥ (ARD)"},
        {0xFFE8, "R⌥ (ARD)"},
        {0xFFE9, "L⌥"},
        {0xFFEA, "R⌥"},
        {0xFFEB, "L⌘"},
        {0xFFEC, "R⌘"},
        {0xFFED, "L⌘ (ARD)"},
        {0xFFEE, "R⌘ (ARD)"},
        {0xFFFF, "Forward Delete"},
    }};
    return names;
}();
static_assert(std::is_sorted(namedSymbols.begin(), namedSymbols.end(),
                             [](const NamedSymbol& a, const NamedSymbol& b) { return a.value < b.value; }));

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Letters, numbers, punctuation and symbols (currency, mathematical and others).
bool isGraphic(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_MATH)) return true;
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    return (U_GET_GC_MASK(c) & (U_GC_S_MASK | U_GC_P_MASK)) != 0;
}

// The scalars of UTF-8 text; malformed sequences are skipped.
std::vector<UChar32> scalarsOf(std::string_view text) {
    std::vector<UChar32> scalars;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0) scalars.push_back(c);
    }
    return scalars;
}

// Text with its malformed UTF-8 sequences removed.
std::string wellFormed(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (UChar32 c : scalarsOf(text)) {
        char buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        result.append(buffer, static_cast<size_t>(length));
    }
    return result;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Offsets that end each extended grapheme cluster of well-formed UTF-8; one per scalar if the
// Unicode data cannot be loaded.
std::vector<size_t> clusterEnds(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(iterator.get(), utext.get(), &status);
    std::vector<size_t> ends;
    if (U_SUCCESS(status)) {
        ubrk_first(iterator.get());
        for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get()))
            ends.push_back(static_cast<size_t>(end));
        return ends;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t offset = 0;
    while (static_cast<size_t>(offset) < text.size()) {
        U8_FWD_1_UNSAFE(bytes, offset);
        ends.push_back(static_cast<size_t>(offset));
    }
    return ends;
}

void appendCharacter(std::vector<VNCKeyCode>& keyCodes, std::string_view character) {
    const auto symbols = VNCKeyCode::withCharacter(character);
    keyCodes.insert(keyCodes.end(), symbols.begin(), symbols.end());
}

}  // namespace

std::optional<std::string_view> VNCKeyCode::name() const {
    auto found = std::lower_bound(namedSymbols.begin(), namedSymbols.end(), rawValue_,
                                  [](const NamedSymbol& entry, uint32_t value) { return entry.value < value; });
    if (found == namedSymbols.end() || found->value != rawValue_) return std::nullopt;
    return found->name;
}

std::string VNCKeyCode::hexDescription() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", rawValue_);
    return buffer;
}

std::string VNCKeyCode::description() const {
    if (auto known = name()) return std::string(*known);
    return hexDescription();
}

VNCKeyCode VNCKeyCode::from(VNCSpecialKey key) { return symbolBySpecialKey[static_cast<size_t>(key)]; }

std::optional<VNCKeyCode> VNCKeyCode::fromCGKeyCode(uint16_t cgKeyCode) {
    if (auto key = CGKeyCodes::specialKey(cgKeyCode)) return from(*key);
    return std::nullopt;
}

std::vector<VNCKeyCode> VNCKeyCode::keyCodesFrom(std::optional<VNCSpecialKey> key, std::string_view characters) {
    if (key) return {from(*key)};
    return keyCodesFrom(characters);
}

std::vector<VNCKeyCode> VNCKeyCode::keyCodesFrom(uint16_t cgKeyCode, std::optional<std::string_view> characters) {
    return keyCodesFrom(CGKeyCodes::specialKey(cgKeyCode), characters.value_or(std::string_view()));
}

std::vector<VNCKeyCode> VNCKeyCode::keyCodesFrom(std::string_view characters) {
    std::vector<VNCKeyCode> keyCodes;
    if (std::all_of(characters.begin(), characters.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        // ASCII text needs no segmentation: every byte is a character, and CR LF yields nothing either way.
        for (size_t i = 0; i < characters.size(); ++i) appendCharacter(keyCodes, characters.substr(i, 1));
        return keyCodes;
    }
    const std::string text = wellFormed(characters);
    size_t start = 0;
    for (size_t end : clusterEnds(text)) {
        appendCharacter(keyCodes, std::string_view(text).substr(start, end - start));
        start = end;
    }
    return keyCodes;
}

std::vector<VNCKeyCode> VNCKeyCode::withCharacter(std::string_view character) {
    const auto scalars = scalarsOf(character);
    if (scalars.empty()) return {};
    const UChar32 first = scalars.front();
    const bool isASCII = (scalars.size() == 1 && first < 0x80) || scalars == std::vector<UChar32>{0x0D, 0x0A};
    if (!isASCII && !isGraphic(first)) return {};
    if (isLineBreak(first)) return {};
    if (isASCII) return {asciiCharacter(static_cast<uint8_t>(first))};
    std::vector<VNCKeyCode> keyCodes;
    keyCodes.reserve(scalars.size());
    for (UChar32 scalar : scalars) keyCodes.emplace_back(UnicodeKeysyms::forCodePoint(static_cast<char32_t>(scalar)));
    return keyCodes;
}
