#include "Connection/VNCConnectionSettings.h"
#include "Input/CGKeyCodes.h"
#include "Input/UnicodeKeysyms.h"
#include "Input/VNCKeyCode.h"
#include "Input/VNCModifierFlags.h"
#include "Input/VNCMouseButton.h"
#include "Input/VNCScrollAccumulator.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::vector<uint32_t> raw(const std::vector<VNCKeyCode>& codes) {
    std::vector<uint32_t> values;
    for (auto code : codes) values.push_back(code.rawValue());
    return values;
}

}  // namespace

TEST(VNCKeyCode, ConstantsCarryTheirSymbolsAndNames) {
    struct Case {
        VNCKeyCode code;
        uint32_t value;
        const char* name;
    };
    const Case cases[] = {
        {VNCKeyCode::shift, 0xFFE1, "L⇧"},
        {VNCKeyCode::rightShift, 0xFFE2, "R⇧"},
        {VNCKeyCode::control, 0xFFE3, "L\u22C0"},
        {VNCKeyCode::rightControl, 0xFFE4, "R\u22C0"},
        {VNCKeyCode::option, 0xFFE9, "L⌥"},
        {VNCKeyCode::optionForARD, 0xFFE7, "L⌥ (ARD)"},
        {VNCKeyCode::rightOption, 0xFFEA, "R⌥"},
        {VNCKeyCode::rightOptionForARD, 0xFFE8, "R⌥ (ARD)"},
        {VNCKeyCode::command, 0xFFEB, "L⌘"},
        {VNCKeyCode::commandForARD, 0xFFED, "L⌘ (ARD)"},
        {VNCKeyCode::rightCommand, 0xFFEC, "R⌘"},
        {VNCKeyCode::rightCommandForARD, 0xFFEE, "R⌘ (ARD)"},
        {VNCKeyCode::return_, 0xFF0D, "Return/Enter"},
        {VNCKeyCode::forwardDelete, 0xFFFF, "Forward Delete"},
        {VNCKeyCode::space, 0x20, "Space"},
        {VNCKeyCode::delete_, 0xFF08, "Delete"},
        {VNCKeyCode::tab, 0xFF09, "Tab"},
        {VNCKeyCode::escape, 0xFF1B, "Escape"},
        {VNCKeyCode::leftArrow, 0xFF51, "←"},
        {VNCKeyCode::upArrow, 0xFF52, "↑"},
        {VNCKeyCode::rightArrow, 0xFF53, "→"},
        {VNCKeyCode::downArrow, 0xFF54, "↓"},
        {VNCKeyCode::pageUp, 0xFF55, "Page Up"},
        {VNCKeyCode::pageDown, 0xFF56, "Page Down"},
        {VNCKeyCode::end, 0xFF57, "End"},
        {VNCKeyCode::home, 0xFF50, "Home"},
        {VNCKeyCode::insert, 0xFF63, "Insert"},
        {VNCKeyCode::ansiKeypadClear, 0xFF0B, "Keypad Clear"},
        {VNCKeyCode::ansiKeypadEquals, 0xFFBD, "Keypad ="},
        {VNCKeyCode::ansiKeypadDivide, 0xFFAF, "Keypad /"},
        {VNCKeyCode::ansiKeypadMultiply, 0xFFAA, "Keypad *"},
        {VNCKeyCode::ansiKeypadMinus, 0xFFAD, "Keypad -"},
        {VNCKeyCode::ansiKeypadPlus, 0xFFAB, "Keypad +"},
        {VNCKeyCode::ansiKeypadEnter, 0xFF8D, "Keypad Enter"},
        {VNCKeyCode::ansiKeypadDecimal, 0xFFAC, "Keypad Decimal"},
        {VNCKeyCode::f1, 0xFFBE, "F1"},
        {VNCKeyCode::f10, 0xFFC7, "F10"},
        {VNCKeyCode::f19, 0xFFD0, "F19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code.rawValue(), c.value) << c.name;
        EXPECT_EQ(c.code.name(), std::string_view(c.name));
        EXPECT_EQ(c.code.description(), c.name);
    }
    // F1 to F19 are consecutive and all named.
    for (uint32_t n = 1; n <= 19; ++n) {
        EXPECT_EQ(VNCKeyCode(0xFFBD + n).name(), "F" + std::to_string(n));
        EXPECT_EQ(VNCKeyCode::from(*functionKey(int(n))).rawValue(), 0xFFBD + n);
    }
}

TEST(VNCKeyCode, OtherSymbolsAreDescribedInHexadecimal) {
    struct Case {
        uint32_t value;
        const char* description;
    };
    for (auto c : {Case{0x41, "0x41"}, Case{0xE9, "0xE9"}, Case{0xFFBC, "0xFFBC"}, Case{0x1000000, "0x1000000"},
                   Case{0, "0x0"}, Case{0xFFFFFFFF, "0xFFFFFFFF"}}) {
        VNCKeyCode code(c.value);
        EXPECT_EQ(code.name(), std::nullopt) << c.description;
        EXPECT_EQ(code.hexDescription(), c.description);
        EXPECT_EQ(code.description(), c.description);
    }
    EXPECT_EQ(VNCKeyCode::space.hexDescription(), "0x20");
    EXPECT_EQ(VNCKeyCode::asciiCharacter('A'), VNCKeyCode(0x41));
}

TEST(VNCKeyCode, AppleRemoteDesktopRemapsOnlyOptionAndCommand) {
    struct Case {
        uint32_t value, forARD;
    };
    for (auto c : {Case{0xFFEB, 0xFFED}, Case{0xFFEC, 0xFFEE}, Case{0xFFE9, 0xFFE7}, Case{0xFFEA, 0xFFE8},
                   Case{0xFFE1, 0xFFE1}, Case{0xFFE3, 0xFFE3}, Case{0xFFED, 0xFFED}, Case{0x61, 0x61}}) {
        VNCKeyCode code(c.value);
        EXPECT_EQ(code.rawValue(true), c.forARD) << code.hexDescription();
        EXPECT_EQ(code.rawValue(false), c.value);
    }
}

TEST(VNCKeyCode, AppleKeyCodeTable) {
    namespace K = CGKeyCodes;
    struct Case {
        uint16_t code;
        uint32_t symbol;
    };
    const Case table[] = {
        {K::shift, 0xFFE1},          {K::rightShift, 0xFFE2},        {K::control, 0xFFE3},
        {K::rightControl, 0xFFE4},   {K::option, 0xFFE9},            {K::rightOption, 0xFFEA},
        {K::command, 0xFFEB},        {K::rightCommand, 0xFFEC},      {K::return_, 0xFF0D},
        {K::forwardDelete, 0xFFFF},  {K::space, 0x20},               {K::delete_, 0xFF08},
        {K::tab, 0xFF09},            {K::escape, 0xFF1B},            {K::leftArrow, 0xFF51},
        {K::upArrow, 0xFF52},        {K::rightArrow, 0xFF53},        {K::downArrow, 0xFF54},
        {K::pageUp, 0xFF55},         {K::pageDown, 0xFF56},          {K::end, 0xFF57},
        {K::home, 0xFF50},           {K::help, 0xFF63},              {K::ansiKeypadClear, 0xFF0B},
        {K::ansiKeypadEquals, 0xFFBD}, {K::ansiKeypadDivide, 0xFFAF}, {K::ansiKeypadMultiply, 0xFFAA},
        {K::ansiKeypadMinus, 0xFFAD}, {K::ansiKeypadPlus, 0xFFAB},   {K::ansiKeypadEnter, 0xFF8D},
        {K::ansiKeypadDecimal, 0xFFAC},
    };
    for (const auto& c : table) EXPECT_EQ(VNCKeyCode::fromCGKeyCode(c.code), VNCKeyCode(c.symbol)) << c.code;
    // The published codes the spot checks name, and F1 to F19 in their scattered order.
    EXPECT_EQ(K::ansiA, 0x00);
    EXPECT_EQ(K::return_, 0x24);
    EXPECT_EQ(K::command, 0x37);
    EXPECT_EQ(K::rightCommand, 0x36);
    EXPECT_EQ(K::help, 0x72);
    EXPECT_EQ(K::jisKana, 0x68);
    const uint16_t functionKeys[] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                     0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50};
    for (uint32_t i = 0; i < 19; ++i) EXPECT_EQ(VNCKeyCode::fromCGKeyCode(functionKeys[i]), VNCKeyCode(0xFFBE + i));

    size_t entries = 0;
    for (uint16_t code = 0; code < 0x200; ++code) entries += VNCKeyCode::fromCGKeyCode(code).has_value();
    EXPECT_EQ(entries, 50u);
    for (uint16_t code : {K::capsLock, K::function, K::ansiKeypad0, K::ansiKeypad9, K::ansiA, K::ansi1,
                          K::ansiSemicolon, K::volumeUp, K::volumeDown, K::mute, K::f20, K::isoSection}) {
        EXPECT_EQ(VNCKeyCode::fromCGKeyCode(code), std::nullopt) << code;
    }
}

TEST(VNCKeyCode, KeyEventsUseTheTableBeforeTheCharacters) {
    namespace K = CGKeyCodes;
    struct Case {
        uint16_t code;
        std::optional<std::string_view> characters;
        std::vector<uint32_t> symbols;
    };
    const Case cases[] = {
        {K::help, std::nullopt, {0xFF63}},
        {K::ansiKeypadDecimal, ".", {0xFFAC}},
        {K::ansiKeypad5, "5", {'5'}},  // keypad digits are not in the table
        {K::return_, "\r", {0xFF0D}},  // the key itself, though a line break as a character sends nothing
        {K::ansiA, "a", {'a'}},
        {K::ansiE, "é", {0xE9}},
        {K::capsLock, std::nullopt, {}},
        {K::ansiQ, "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(VNCKeyCode::keyCodesFrom(c.code, c.characters)), c.symbols) << c.code;
    EXPECT_EQ(raw(VNCKeyCode::keyCodesFrom(VNCSpecialKey::insert, "x")), std::vector<uint32_t>{0xFF63});
    EXPECT_EQ(raw(VNCKeyCode::keyCodesFrom(std::optional<VNCSpecialKey>(), "x")), std::vector<uint32_t>{'x'});
}

TEST(VNCKeyCode, CharactersToSymbols) {
    struct Case {
        const char* character;
        std::vector<uint32_t> symbols;
    };
    const Case cases[] = {
        {"a", {0x61}},
        {"~", {0x7E}},
        {" ", {0x20}},
        {"\t", {0x09}},             // ASCII, so its own code
        {"\x1b", {0x1B}},
        {"\n", {}},
        {"\r", {}},
        {"\r\n", {}},
        {"\u0085", {}},
        {"\u2028", {}},
        {"\u2029", {}},
        {"é", {0xE9}},
        {"€", {0x20AC}},            // the legacy EuroSign
        {"£", {0xA3}},              // currency
        {"¿", {0xBF}},              // punctuation
        {"½", {0xBD}},              // number
        {"∑", {0x01002211}},        // mathematical symbol without a legacy symbol
        {"ł", {0x1B3}},             // legacy symbols beyond Latin-1
        {"Ж", {0x6F6}},
        {"ω", {0x7F9}},
        {"→", {0x8FD}},
        {"中", {0x01004E2D}},
        {"😀", {0x0101F600}},       // other symbol beyond the BMP
        {"e\u0301", {0x65, 0x01000301}},  // two scalars, one character
        {"👍🏽", {0x0101F44D, 0x0101F3FD}},
        {"\u0301", {}},             // a lone combining mark
        {"\u00A0", {}},             // no-break space
        {"\u200B", {}},             // format character
        {"\uE000", {}},             // private use
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raw(VNCKeyCode::withCharacter(c.character)), c.symbols) << c.character;
        EXPECT_EQ(raw(VNCKeyCode::keyCodesFrom(std::string_view(c.character))), c.symbols) << c.character;
    }
}

TEST(VNCKeyCode, TextIsSplitIntoCharacters) {
    struct Case {
        std::string text;
        std::vector<uint32_t> symbols;
    };
    const Case cases[] = {
        {"Hi!\r\n", {'H', 'i', '!'}},
        {"ae\u0301b", {'a', 'e', 0x01000301, 'b'}},
        {"x\u0301\u0302", {'x', 0x01000301, 0x01000302}},
        {"🇨🇭!", {0x0101F1E8, 0x0101F1ED, '!'}},
        {"a\xFF" "b\xC3", {'a', 'b'}},  // malformed bytes are dropped
        {"\xE2\x82", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(VNCKeyCode::keyCodesFrom(c.text)), c.symbols) << c.text;
}

// X servers read every symbol from 0x100 up as a legacy symbol, so a code point beyond Latin-1
// must never be sent as its own value: it is either the legacy symbol X11 defines for it or a
// Unicode symbol.
TEST(UnicodeKeysyms, LegacySymbolWhereOneExistsElseUnicode) {
    struct Case {
        char32_t codePoint;
        uint32_t keysym;
    };
    const Case cases[] = {
        {U'a', 0x61},         {U'\u00E9', 0xE9},    {U'\u00FF', 0xFF},
        {U'\u0100', 0x3C0},   {U'\u0105', 0x1B1},   {U'\u0142', 0x1B3},   {U'\u017C', 0x1BF},  // Latin-2, -4
        {U'\u0152', 0x13BC},  {U'\u0178', 0x13BE},                                     // Latin-9
        {U'\u0416', 0x6F6},   {U'\u0436', 0x6D6},   {U'\u0401', 0x6B3},   {U'\u0451', 0x6A3},  // Cyrillic
        {U'\u0391', 0x7C1},   {U'\u03C9', 0x7F9},   {U'\u03C2', 0x7F3},                  // Greek
        {U'\u05D0', 0xCE0},   {U'\u0E01', 0xDA1},   {U'\u30A2', 0x4B1},   {U'\u3131', 0xEA1},  // Hebrew, Thai, kana, jamo
        {U'\u2192', 0x8FD},   {U'\u2018', 0xAD0},   {U'\u20AC', 0x20AC},  {U'\u20A9', 0x010020A9},
        {U'\u4E2D', 0x01004E2D}, {U'\u6587', 0x01006587}, {U'\uAC00', 0x0100AC00},  // CJK, Hangul syllables
        {U'\u0531', 0x01000531}, {U'\u10D0', 0x010010D0}, {U'\u0301', 0x01000301},  // Armenian, Georgian, marks
        {U'\u0404', 0x6B4},   {U'\u0490', 0x6BD},   {U'\u0491', 0x6AD},
        {U'\uFFFD', 0x0100FFFD}, {U'\U0001F600', 0x0101F600}, {U'\U0010FFFF', 0x0110FFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeKeysyms::forCodePoint(c.codePoint), c.keysym) << std::hex << uint32_t(c.codePoint);

    // No two code points share a symbol, and no legacy symbol falls among the Latin-1 values, the
    // keyboard symbols (0xFExx, 0xFFxx) or the Unicode symbols.
    std::set<uint32_t> seen;
    for (char32_t c = 0x100; c <= 0xFFFF; ++c) {
        const uint32_t keysym = UnicodeKeysyms::forCodePoint(c);
        ASSERT_TRUE(seen.insert(keysym).second) << std::hex << uint32_t(c);
        if (keysym < UnicodeKeysyms::unicodeBase)
            EXPECT_TRUE(keysym >= 0x100 && keysym < 0xFE00) << std::hex << uint32_t(c) << " " << keysym;
        else
            EXPECT_EQ(keysym, UnicodeKeysyms::unicodeBase + c);
    }
}

TEST(ModifierFlags, ChangesAreReportedPerSideInAFixedOrder) {
    using F = VNCModifierFlags;
    using K = VNCSpecialKey;
    struct Case {
        uint32_t previous, current;
        std::vector<VNCModifierChange> changes;
    };
    const Case cases[] = {
        {0, F::leftShift | F::leftCommand, {{K::shift, true}, {K::command, true}}},
        {F::leftShift, F::leftShift | F::rightShift, {{K::rightShift, true}}},
        {F::rightCommand | F::leftControl, F::rightControl, {{K::control, false}, {K::rightControl, true},
                                                             {K::rightCommand, false}}},
        {0, F::leftOption | F::rightOption, {{K::option, true}, {K::rightOption, true}}},
        {F::leftShift, F::leftShift, {}},
        // Side-independent and Caps Lock bits of the first platform are not looked at.
        {0, 0x10000 | 0x20000 | 0x100000, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modifierChanges(F{c.previous}, F{c.current}), c.changes) << c.previous << " → " << c.current;
    }
}

TEST(MouseButtons, RawValuesAndMaskBits) {
    EXPECT_EQ(mouseButtonFromRawValue(2), VNCMouseButton::right);
    EXPECT_EQ(mouseButtonFromRawValue(3), std::nullopt);
    EXPECT_EQ(mouseButtonFromRawValue(-1), std::nullopt);
    EXPECT_EQ(mouseWheelFromRawValue(3), VNCMouseWheel::down);
    EXPECT_EQ(mouseWheelFromRawValue(4), std::nullopt);
    struct Case {
        uint8_t bit, expected;
    };
    for (auto c : {Case{MousePointerButton::bit(VNCMouseButton::left), 0x01},
                   Case{MousePointerButton::bit(VNCMouseButton::middle), 0x02},
                   Case{MousePointerButton::bit(VNCMouseButton::right), 0x04},
                   Case{MousePointerButton::bit(VNCMouseWheel::up), 0x08},
                   Case{MousePointerButton::bit(VNCMouseWheel::down), 0x10},
                   Case{MousePointerButton::bit(VNCMouseWheel::left), 0x20},
                   Case{MousePointerButton::bit(VNCMouseWheel::right), 0x40}}) {
        EXPECT_EQ(c.bit, c.expected);
    }
}

TEST(InputMode, RawValues) {
    for (uint32_t raw = 0; raw < 4; ++raw) EXPECT_EQ(uint32_t(*inputModeFromRawValue(raw)), raw);
    EXPECT_EQ(inputModeFromRawValue(4), std::nullopt);
    EXPECT_TRUE(requiresAccessibilityPermissions(VNCInputMode::forwardAllShortcuts));
    EXPECT_FALSE(requiresAccessibilityPermissions(VNCInputMode::forwardShortcuts));
}

TEST(ScrollAccumulator, PreciseDistancesAddUpToWholeSteps) {
    using W = VNCMouseWheel;
    VNCScrollAccumulator scroll;
    EXPECT_EQ(scroll.preciseScroll(0, 30), (std::vector<W>{W::up, W::up}));
    EXPECT_EQ(scroll.accumulatedScrollDeltaY, 0);  // the remainder of 6 is dropped
    EXPECT_EQ(scroll.preciseScroll(0, 11), std::vector<W>{});
    EXPECT_EQ(scroll.accumulatedScrollDeltaY, 11);
    EXPECT_EQ(scroll.preciseScroll(0, 1), std::vector<W>{W::up});
    EXPECT_EQ(scroll.preciseScroll(-25, -12), (std::vector<W>{W::right, W::right, W::down}));
    EXPECT_EQ(scroll.preciseScroll(12, 0), std::vector<W>{W::left});
    EXPECT_EQ(scroll.preciseScroll(0, 1e300).size(), 10000u);  // bounded
    EXPECT_EQ(scroll.accumulatedScrollDeltaY, 0);
}

TEST(ScrollAccumulator, ClassicWheelsStepOncePerAxis) {
    using W = VNCMouseWheel;
    EXPECT_EQ(VNCScrollAccumulator::classicScroll(-0.1, 5), (std::vector<W>{W::right, W::up}));
    EXPECT_EQ(VNCScrollAccumulator::classicScroll(3, -40), (std::vector<W>{W::left, W::down}));
    EXPECT_EQ(VNCScrollAccumulator::classicScroll(0, 0), std::vector<W>{});
}
