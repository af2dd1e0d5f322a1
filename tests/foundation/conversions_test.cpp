// text and number conversions.
#include "foundation/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Every row runs its conversion while the table is being built, so the loop below only compares
// finished strings. The double rows expect six decimals: 1.5 gives 1.500000, and -0.0000004 rounds
// to zero yet keeps its minus sign. The largest double has 309 digits before the point, so a size
// of 309 + 1 + 6 = 316 shows that nothing was cut off.
TEST(ConversionsTest, NumberToText) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {Common::NumberToString<int>(std::numeric_limits<int>::min()), "-2147483648"},
        {Common::NumberToString<int>(0), "0"},
        {Common::NumberToString<int>(-17), "-17"},
        {Common::NumberToString<unsigned short>(65535), "65535"},
        {Common::NumberToString<unsigned int>(4294967295u), "4294967295"},
        {Common::NumberToString<unsigned long long>(18446744073709551615ULL),
         "18446744073709551615"},
        {Common::NumberToString<unsigned long long>(0), "0"},
        {Common::NumberToString(std::uint64_t(1234567890123ULL)), "1234567890123"},
        {Common::NumberToString<double>(1.5), "1.500000"},
        {Common::NumberToString<double>(-0.0000004), "-0.000000"},
        {Common::NumberToString<double>(std::numeric_limits<double>::max()).size() == 316 ? "fits"s
                                                                                          : "cut"s,
         "fits"},
        {Common::FormatByteDecimal(255), "255"},
        {Common::FormatByteDecimal(0), "0"},
        {Common::FormatUnsignedDecimal(0), "0"},
        {Common::FormatUnsignedDecimal(18446744073709551615ULL), "18446744073709551615"},
        {Common::FormatUnsignedDecimal(1000), "1000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    // The two unsigned formatters must agree. The values cover zero, the step from one digit to
    // two (9 and 10), the first number that needs more than 32 bits, and the largest 64-bit
    // number.
    for (std::uint64_t v : {0ULL, 9ULL, 10ULL, 4294967296ULL, 18446744073709551615ULL}) {
        EXPECT_EQ(Common::FormatUnsignedDecimal(v), Common::NumberToString<unsigned long long>(v));
    }
}

// The first argument is a buffer size that includes the terminator, so at most size - 1 characters
// survive. Size 1 therefore leaves no room for text, and size 0 must give an empty string as well.
TEST(ConversionsTest, FormatTextIsCutAtTheBuffer) {
    EXPECT_EQ(Common::FormatText(16, "%s-%d", "abc", 42), "abc-42");
    EXPECT_EQ(Common::FormatText(5, "%s", "abcdefgh"), "abcd"); // 4 characters + terminator
    EXPECT_EQ(Common::FormatText(1, "%s", "abc"), "");
    EXPECT_EQ(Common::FormatText(0, "%s", "abc"), "");
    std::string big(5000, 'x');
    // The full text would be 5002 characters; the cut to 2048 - 1 = 2047 also drops the closing
    // bracket.
    EXPECT_EQ(Common::FormatText(2048, "[%s]", big.c_str()).size(), 2047u);
}

// Every decimal parser in one table; each row gives the text and the value
// each width should produce.
TEST(ConversionsTest, DecimalParsers) {
    // The narrower columns hold the low bits of the wide result, because overflow wraps and is not
    // reported. For example 300 is 0x12C, whose low byte 0x2C is 44, and 18446744073709551617 is
    // 2^64 + 1, which gives 1 in every width.
    struct Case {
        std::string text;
        std::uint8_t u8;
        std::uint16_t u16;
        std::uint32_t u32;
        std::int32_t s32;
        std::int64_t s64;
    };
    // Leading white space and a single sign are accepted, and parsing ends at the first character
    // that is not a digit. Without a digit directly after the optional sign the result is 0, so
    // the value alone does not tell "abc" from "0". The \xA0 literal is split because a hex escape
    // would otherwise take in the 5 that follows.
    const Case cases[] = {
        {"", 0, 0, 0, 0, 0},
        {"abc", 0, 0, 0, 0, 0},
        {"  +42abc", 42, 42, 42, 42, 42},
        {"\t\n\v\f\r 7", 7, 7, 7, 7, 7},
        {"-1", 255, 65535, 4294967295u, -1, -1},
        {"--5", 0, 0, 0, 0, 0},
        {"+-5", 0, 0, 0, 0, 0},
        {"- 5", 0, 0, 0, 0, 0},
        {"-", 0, 0, 0, 0, 0},
        {"300", 44, 300, 300, 300, 300},
        {"65536", 0, 0, 65536, 65536, 65536},
        {"4294967296", 0, 0, 0, 0, 4294967296LL},
        {"2147483648", 0, 0, 2147483648u, std::numeric_limits<std::int32_t>::min(), 2147483648LL},
        {"-2147483648", 0, 0, 2147483648u, std::numeric_limits<std::int32_t>::min(), -2147483648LL},
        {"9223372036854775808", 0, 0, 0, 0, std::numeric_limits<std::int64_t>::min()},
        {"18446744073709551617", 1, 1, 1, 1, 1},
        {"0012", 12, 12, 12, 12, 12},
        {"12 34", 12, 12, 12, 12, 12},
        {"1\0"
         "9"s,
         1, 1, 1, 1, 1}, // stops at the terminator
        {"\xA0"
         "5",
         0, 0, 0, 0, 0}, // bytes above 0x7F are not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        EXPECT_EQ(Common::ParseDecimalUInt8(c.text), c.u8);
        // No row expects 99, so a parser that left its output untouched on unusable text would
        // fail here: 0 has to be written. The other output variables below start at 99 for the
        // same reason.
        std::uint8_t u8 = 99;
        Common::ParseUInt8(c.text, u8);
        EXPECT_EQ(u8, c.u8);
        std::uint16_t u16 = 99;
        Common::ParseDecimalUInt16(c.text, u16);
        EXPECT_EQ(u16, c.u16);
        std::uint32_t u32 = 99;
        Common::ParseDecimalUInt32(c.text, u32);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(Common::ParseSignedInt(c.text), c.s32);
        std::int64_t s64 = 99;
        Common::ParseDecimalInt64(c.text, s64);
        EXPECT_EQ(s64, c.s64);
        EXPECT_EQ(Common::ParseInt64(c.text), c.s64);
    }
}

// The two kinds of hex parser treat bad input differently. The byte parsers return only a value,
// so errors cannot be seen by the caller, while ParseHexUInt32 returns a status and writes the
// value through its second argument.
TEST(ConversionsTest, HexParsers) {
    struct ByteCase {
        std::string text;
        std::uint8_t value;
    };
    // One leading x or 0x in either case is skipped. Longer text keeps its last two digits, so ABC
    // gives 0xBC. A character that is not a hex digit discards what was gathered before it: G1
    // gives 0x01, but 1G gives 0x00.
    const ByteCase bytes[] = {
        {"1F", 0x1F},  {"0x1F", 0x1F}, {"0X1f", 0x1F}, {"x1F", 0x1F},  {"X1F", 0x1F}, {"ABC", 0xBC},
        {"G1", 0x01},  {"1G", 0x00},   {"", 0x00},     {"7", 0x07},    {"0x", 0x00},  {"x", 0x00},
        {"0x7", 0x07}, {"ff", 0xFF},   {"0", 0x00},    {"x0x1", 0x01}, {"00", 0x00},
    };
    for (const ByteCase& c : bytes) {
        EXPECT_EQ(Common::ParseHexByte(c.text), c.value) << "'" << c.text << "'";
        EXPECT_EQ(Common::ParseHexByteOf(c.text), c.value) << "'" << c.text << "'";
    }

    struct WordCase {
        std::string text;
        int status;
        std::uint32_t value; // after the call; 12345 means "not written"
    };
    // Empty and overlong texts leave the output alone, but a bad character does not: the digits
    // after it are still stored, so 12G4 reports the error and leaves 0x4. A caller has to check
    // the status before using the value. No prefix is accepted here, which makes the x in 0x10 a
    // bad character. The literal "\0" "12" is split because \012 would be read as one octal
    // escape.
    const WordCase words[] = {
        {"", Common::HEX_PARSE_EMPTY, 12345},
        {"\0"
         "12"s,
         Common::HEX_PARSE_EMPTY, 12345},
        {"123456789", Common::HEX_PARSE_TOO_LONG, 12345},
        {"12G4", Common::HEX_PARSE_BAD_CHARACTER, 0x4},
        {"G234", Common::HEX_PARSE_BAD_CHARACTER, 0x234},
        {"0x10", Common::HEX_PARSE_BAD_CHARACTER, 0x10},
        {" 1", Common::HEX_PARSE_BAD_CHARACTER, 0x1},
        {"ffffffff", Common::HEX_PARSE_OK, 4294967295u},
        {"DeadBeef", Common::HEX_PARSE_OK, 0xDEADBEEF},
        {"0", Common::HEX_PARSE_OK, 0},
        {"1a2B", Common::HEX_PARSE_OK, 0x1A2B},
        {"12\0"
         "zzzzzzzzz"s,
         Common::HEX_PARSE_OK, 0x12}, // up to the first NUL
    };
    for (const WordCase& c : words) {
        std::uint32_t value = 12345;
        EXPECT_EQ(Common::ParseHexUInt32(c.text, value), c.status) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
}

// The separator goes between bytes only, with none after the last, and leaving it out equals
// passing an empty one. A null pointer gives empty text even with a count of 4.
TEST(ConversionsTest, HexTexts) {
    const std::uint8_t data[] = {0x00, 0xAB, 0x7F, 0x10};
    EXPECT_EQ(Common::BytesToHexString(data, 2, ":"), "00:AB");
    EXPECT_EQ(Common::BytesToHexString(data, 1, ":"), "00");
    EXPECT_EQ(Common::BytesToHexString(data, 4, ""), "00AB7F10");
    EXPECT_EQ(Common::BytesToHexString(data, 4), "00AB7F10");
    EXPECT_EQ(Common::BytesToHexString(data, 3, ", "), "00, AB, 7F");
    EXPECT_EQ(Common::BytesToHexString(data, 0, ":"), "");
    EXPECT_EQ(Common::BytesToHexString(nullptr, 4, ":"), "");

    EXPECT_EQ(Common::ByteToHexString(0x0A), "0A");
    EXPECT_EQ(Common::CharToHexString(0xF0), "F0");
    // The double word is padded to eight digits with the highest byte first, whatever the byte
    // order in memory.
    EXPECT_EQ(Common::DwordToHexString(0x0102ABCD), "0102ABCD");
    EXPECT_EQ(Common::DwordToHexString(0), "00000000");

    // Digits are paired from the left, and a single digit left over becomes a byte of its own: ABC
    // gives AB and 0C. HexTextToBytes, tested below, drops that digit instead.
    EXPECT_EQ(Common::HexStringToBytes("ABC"), "\xAB\x0C"s);
    EXPECT_EQ(Common::HexStringToBytes(""), "");
    EXPECT_EQ(Common::HexStringToBytes("00ff"), "\x00\xFF"s);

    struct Case {
        std::string text;
        std::uint64_t length;
        std::vector<std::uint8_t> written; // the first bytes of an 8-byte buffer of 0xEE
    };
    // Each row lists one byte more than should be written, and that 0xEE catches a write that runs
    // too far. The length limits the bytes stored, so five pairs with length 3 store three. A pair
    // with a bad digit still takes up a byte: 1G gives 0x00, and the lone 2 after it is ignored.
    const Case cases[] = {
        {"ABC", 8, {0xAB, 0xEE}}, {"0102030405", 3, {0x01, 0x02, 0x03, 0xEE}},
        {"", 8, {0xEE}},          {"A", 8, {0xEE}},
        {"1G2", 8, {0x00, 0xEE}},
    };
    for (const Case& c : cases) {
        std::uint8_t buffer[8];
        std::fill(buffer, buffer + 8, 0xEE);
        Common::HexTextToBytes(c.text, buffer, c.length);
        std::vector<std::uint8_t> head(buffer, buffer + c.written.size());
        EXPECT_EQ(head, c.written) << "'" << c.text << "'";
    }
    Common::HexTextToBytes("AB", nullptr, 8); // null buffer: nothing
}

TEST(ConversionsTest, Texts) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const char field[8] = {'P', 'R', 'O', 'D', 'U', 'C', 'T', '1'}; // no terminator
    const char emptyField[4] = {'\0', 'A', 'B', 'C'};
    const char shortField[6] = {'A', 'B', '\0', 'C', 'D', 'E'};
    // The NUL in the middle separates two behaviours: FilterDigitsAndDots skips it and still finds
    // the 3, whereas BoundedTextToString ends at the first NUL.
    const char filtered[6] = {'1', '.', '2', '\0', 'a', '3'};
    const char* nullText = nullptr;
    // Trimming treats NUL as white space at both ends, but leaves \xA0 in place. Upper-casing
    // changes ASCII letters only, so \xE9 stays as it is. For the bounded functions the count has
    // to stop the read, since field has no terminator to stop at.
    const Case cases[] = {
        {Common::TrimString("  \tabc\r\n"), "abc"},
        {Common::TrimString(" \t\0\n\0 "s), ""},
        {Common::TrimString("a b"), "a b"},
        {Common::TrimString("\0x\0"s), "x"},
        {Common::TrimLeft("  a  "), "a  "},
        {Common::TrimRight("  a  "), "  a"},
        {Common::TrimRight("\xA0"), "\xA0"},
        {Common::ToUpperString("abcXYZ09_\xE9z"), "ABCXYZ09_\xE9Z"},
        {Common::StringFromCText("text"), "text"},
        {Common::StringFromCText(nullText), ""},
        {Common::BoundedTextToString(field, 8), "PRODUCT1"},
        {Common::BoundedTextToString(field, 4), "PROD"},
        {Common::BoundedTextToString(emptyField, 4), ""},
        {Common::BoundedTextToString(shortField, 6), "AB"},
        {Common::BoundedTextToString(field, 0), ""},
        {Common::BoundedTextToString(nullptr, 8), ""},
        {Common::CopyBoundedText(field, 3), "PRO"},
        {Common::FilterDigitsAndDots(filtered, 6), "1.23"},
        {Common::FilterDigitsAndDots(filtered, 2), "1."},
        {Common::FilterDigitsAndDots(filtered, 0), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }

    for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'}) {
        EXPECT_TRUE(Common::IsSpaceOrNul(c)) << static_cast<int>(c);
    }
    // The last two are negative where char is signed, and they must not be mistaken for white
    // space there either.
    for (char c : {'a', '0', '_', '\x80', '\xA0'}) {
        EXPECT_FALSE(Common::IsSpaceOrNul(c)) << static_cast<int>(c);
    }
}

// Rounds to the nearest multiple: remainders 1 and 2 go down, 3 and 4 go up, so 7 gives 5 and 8
// gives 10. Rounding up cannot overflow the byte, because 255 is itself a multiple of five.
TEST(ConversionsTest, RoundToMultipleOfFive) {
    struct Case {
        std::uint8_t in;
        std::uint8_t out;
    };
    const Case cases[] = {{0, 0},  {1, 0},    {2, 0},     {3, 5},     {4, 5},     {5, 5},    {7, 5},
                          {8, 10}, {98, 100}, {252, 250}, {253, 255}, {254, 255}, {255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(Common::RoundToMultipleOfFive(c.in), c.out) << static_cast<int>(c.in);
    }
}

// The path has to contain "foundation_tests", so renaming the test program can make this fail. The
// search covers the whole path, which means a directory of that name would satisfy it too.
TEST(ConversionsTest, ProcessImagePath) {
    std::string path = Common::GetProcessImagePath();
    EXPECT_FALSE(path.empty());
    EXPECT_LE(path.size(), 259u);
    EXPECT_NE(path.find("foundation_tests"), std::string::npos);
}

} // namespace
