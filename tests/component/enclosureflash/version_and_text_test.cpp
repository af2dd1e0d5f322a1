/*
 * Checks the version comparison and text handling of the enclosure flash component on fixed
 * inputs, with no device or package involved. Versions are parsed to floats and then compared with
 * a tolerance, so the parsing and comparing cases depend on each other. The text cases pin down
 * what trimming, prefix removal and the fixed-length engine text keep or drop.
 */
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/text_helpers.h"
#include "component/enclosureflash/version_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionNumberTest, ParsesFirstFourCharactersCountingOnlyDigitsAfterTheDot) {
    struct Case {
        const char* text;
        float value;
    };
    // Characters past the fourth are cut before parsing, a leading letter included: "10.05" is
    // read as "10.0", "v2.10" as "v2.1" and "12345" as 1234.
    const Case cases[] = {
        {"2.14", 2.14f}, {"1.5", 1.5f},   {"10.05", 10.0f}, {"3", 3.0f},   {"2.1a", 2.1f},
        {"1.2.", 1.2f},  {"x1.2", 1.2f},  {"", 0.0f},       {"abc", 0.0f}, {".5", 0.5f},
        {"1.234", 1.23f}, {"v2.10", 2.1f}, {"12345", 1234.0f},
    };
    for (const Case& c : cases) {
        // EXPECT_FLOAT_EQ allows 4 ULPs of difference, so the exact result is checked separately
        // after the loop.
        EXPECT_FLOAT_EQ(ParseVersionNumber(c.text), c.value) << c.text;
        EXPECT_TRUE(VersionsEqual(ParseVersionNumber(c.text), c.value)) << c.text;
    }
    // The value is the single-precision rounding of the decimal.
    EXPECT_EQ(ParseVersionNumber("2.14"), 2.14f);
}

TEST(VersionNumberTest, EqualWithinOneHundredThousandthAndLessOnlyWhenNotEqual) {
    EXPECT_TRUE(VersionsEqual(2.14f, 2.140001f));
    EXPECT_FALSE(VersionsEqual(2.14f, 2.1401f));
    EXPECT_TRUE(VersionLess(2.1f, 2.14f));
    EXPECT_FALSE(VersionLess(2.14f, 2.14f));
    // The right side is larger by about 0.000001, but that counts as equal, so it is not less.
    EXPECT_FALSE(VersionLess(2.14f, 2.140001f));
    EXPECT_FALSE(VersionLess(2.14f, 2.1f));
}

TEST(TextHelpersTest, TrimCharAndTrimBlanksAndTabs) {
    struct Case {
        const char* text;
        char c;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  a b  ", ' ', "a b"}, {"", ' ', ""}, {"    ", ' ', ""}, {"x", ' ', "x"},
        {"__a__", '_', "a"},     {"\t a", ' ', "\t a"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        TrimChar(text, c.c);
        EXPECT_EQ(text, c.trimmed) << "[" << c.text << "]";
    }
    EXPECT_EQ(TrimBlanksAndTabs(" \tT1\t "), "T1");
    EXPECT_EQ(TrimBlanksAndTabs("\t T1"), " T1");   // blanks before tabs
    EXPECT_EQ(TrimBlanksAndTabs(" \t \t "), " "); // hence a blank inside tabs stays
    EXPECT_EQ(TrimBlanksAndTabs(""), "");
}

TEST(TextHelpersTest, StripPrefixAndUnderscores) {
    // Starts at a value neither outcome gives, so the 1 below proves the call wrote it.
    int stripped = -1;
    EXPECT_EQ(StripPrefix("ATTR_NAME_STATUS", "ATTR_NAME_", &stripped), "STATUS");
    EXPECT_EQ(stripped, 1);
    EXPECT_EQ(StripPrefix("ATTR_NAM", "ATTR_NAME_", &stripped), "ATTR_NAM");
    EXPECT_EQ(stripped, 0);
    EXPECT_EQ(StripPrefix("abc", ""), "abc");
    EXPECT_EQ(UnderscoresToBlanks("_A_B__"), " A B  ");
}

TEST(EngineTextTest, FixedFieldsKeepAtMost255Characters) {
    EngineText text;
    EXPECT_TRUE(text.empty());
    text.Set(std::string(300, 'x'));
    EXPECT_EQ(text.str(), std::string(255, 'x'));
    // A shorter text must leave nothing of the 255 characters before it.
    text.Set("short");
    EXPECT_EQ(text.str(), "short");
    EXPECT_EQ(std::string(kEngineSeparator), std::string(70, '-'));
    EXPECT_STREQ(kEngineBanner, "QZN Orvanel");
}

} // namespace
