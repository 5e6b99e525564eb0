#include "Input/Keysym.h"

#include <gtest/gtest.h>

TEST(Keysym, FunctionKeys) {
    EXPECT_EQ(Keysym::function(1), 0xFFBEu);
    EXPECT_EQ(Keysym::function(12), 0xFFC9u);
    for (int n : {0, 13, -1}) EXPECT_EQ(Keysym::function(n), std::nullopt) << n;
}

TEST(Keysym, ScalarsAndCharacters) {
    struct Case {
        char32_t scalar;
        std::optional<uint32_t> keysym;
    };
    for (auto c : {Case{0x20, 0x20}, Case{0x7E, 0x7E}, Case{0x41, 0x41}, Case{0xA0, 0xA0}, Case{0xE9, 0xE9},
                   Case{0xFF, 0xFF}, Case{0x1F, std::nullopt}, Case{0x7F, std::nullopt}, Case{0x9F, std::nullopt},
                   Case{0x0A, std::nullopt}, Case{0x100, 0x3C0}, Case{0x436, 0x6D6}, Case{0x20AC, 0x20AC}, Case{0x4E2D, 0x01004E2D},
                   Case{0x1F600, 0x0101F600}, Case{0x10FFFF, 0x0110FFFF}, Case{0xD800, std::nullopt},
                   Case{0x110000, std::nullopt}}) {
        EXPECT_EQ(Keysym::forScalar(c.scalar), c.keysym) << std::hex << uint32_t(c.scalar);
    }
    struct CharacterCase {
        const char* character;
        std::optional<uint32_t> keysym;
    };
    for (auto c : {CharacterCase{"a", 0x61}, CharacterCase{"é", 0xE9}, CharacterCase{"€", 0x20AC}, CharacterCase{"ł", 0x1B3},
                   CharacterCase{"😀", 0x0101F600}, CharacterCase{"e\u0301", std::nullopt},
                   CharacterCase{"ab", std::nullopt}, CharacterCase{"", std::nullopt},
                   CharacterCase{"\xC3", std::nullopt}, CharacterCase{"\xC0\xA1", std::nullopt}}) {
        EXPECT_EQ(Keysym::forCharacter(c.character), c.keysym) << c.character;
    }
    EXPECT_FALSE(Keysym::isUnicode(0x00FFFFFF));
    EXPECT_TRUE(Keysym::isUnicode(0x01000000));
    EXPECT_TRUE(Keysym::isUnicode(0x0110FFFF));
    EXPECT_FALSE(Keysym::isUnicode(0x01110000));
}

TEST(Keysym, HIDUsages) {
    struct Case {
        uint32_t usage;
        std::optional<uint32_t> keysym;
    };
    const Case cases[] = {
        {0x28, Keysym::return_},   {0x29, Keysym::escape},      {0x2A, Keysym::backspace},  {0x2B, Keysym::tab},
        {0x39, Keysym::capsLock},  {0x3A, 0xFFBE},              {0x45, 0xFFC9},             {0x49, Keysym::insert},
        {0x4A, Keysym::home},      {0x4B, Keysym::pageUp},      {0x4C, Keysym::delete_},    {0x4D, Keysym::end},
        {0x4E, Keysym::pageDown},  {0x4F, Keysym::right},       {0x50, Keysym::left},       {0x51, Keysym::down},
        {0x52, Keysym::up},        {0x53, Keysym::numLock},     {0xE0, Keysym::controlLeft}, {0xE1, Keysym::shiftLeft},
        {0xE2, Keysym::altLeft},   {0xE3, Keysym::superLeft},   {0xE4, Keysym::controlRight},
        {0xE5, Keysym::shiftRight}, {0xE6, Keysym::altRight},   {0xE7, Keysym::superRight},
        {0x04, std::nullopt},      {0x46, std::nullopt},        {0xE8, std::nullopt},       {0x2C, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Keysym::forHIDUsage(c.usage), c.keysym) << std::hex << c.usage;
}
