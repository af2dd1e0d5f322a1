// Text and number conversions.
//
// Free functions on narrow std::string texts. None throws (except allocation
// failure) or reports an error, except ParseHexUInt32, which returns a status.
// Character classes are those of the C locale: white space is space, \t, \n,
// \v, \f and \r; decimal digits "0".."9"; hex digits "0".."9", "A".."F",
// "a".."f"; bytes at or above 0x80 are none of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Common {

// ---------------------------------------------------------------- formatting

// printf-style formatting into a fixed, zero-filled buffer of bufferSize
// bytes; a longer result is cut at bufferSize - 1 characters, never written
// past the buffer. A bufferSize of 0 gives the empty text.
std::string FormatText(std::size_t bufferSize, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 2, 3)))
#endif
    ;

namespace detail {
std::string FormatUnsigned32(unsigned int value);       // "%u", 21 bytes
std::string FormatSigned32(int value);                  // "%d", 21 bytes
std::string FormatUnsigned64(unsigned long long value); // "%llu", 32 bytes
std::string FormatSigned64(long long value);            // "%lld", 32 bytes
std::string FormatDouble(double value);                 // "%f", 1,078 bytes
} // namespace detail

// Number to text: unsigned values up to 32 bits as "%u", signed as "%d",
// 64-bit unsigned as "%llu" (64-bit signed as "%lld"), floating point as "%f".
template <class T> std::string NumberToString(T value) {
    static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value,
                  "NumberToString takes a number");
    if constexpr (std::is_floating_point<T>::value) {
        return detail::FormatDouble(static_cast<double>(value));
    } else if constexpr (std::is_unsigned<T>::value) {
        if constexpr (sizeof(T) <= sizeof(unsigned int)) {
            return detail::FormatUnsigned32(static_cast<unsigned int>(value));
        } else {
            return detail::FormatUnsigned64(static_cast<unsigned long long>(value));
        }
    } else {
        if constexpr (sizeof(T) <= sizeof(int)) {
            return detail::FormatSigned32(static_cast<int>(value));
        } else {
            return detail::FormatSigned64(static_cast<long long>(value));
        }
    }
}

// "%u" of a byte.
std::string FormatByteDecimal(std::uint8_t value);
// Decimal digits by repeated division by 10 ("0" for zero); the same text as
// NumberToString<unsigned long long>.
std::string FormatUnsignedDecimal(std::uint64_t value);

// ------------------------------------------------------------ decimal parsing
//
// All seven: on the text up to its first NUL (never past its end), skip white
// space, accept one "+" or "-", accumulate decimal digits in the result's own
// width (wrapping, no overflow detection), stop at the first non-digit and
// negate in two's complement for "-". No digits give 0.

std::uint8_t ParseDecimalUInt8(const std::string& text);
void ParseUInt8(const std::string& text, std::uint8_t& value);
void ParseDecimalUInt16(const std::string& text, std::uint16_t& value);
void ParseDecimalUInt32(const std::string& text, std::uint32_t& value);
std::int32_t ParseSignedInt(const std::string& text);
void ParseDecimalInt64(const std::string& text, std::int64_t& value);
std::int64_t ParseInt64(const std::string& text);

// --------------------------------------------------------------- hexadecimal

// Two upper-case hex digits, high nibble first.
std::string ByteToHexString(std::uint8_t value);
inline std::string CharToHexString(std::uint8_t value) {
    return ByteToHexString(value);
}

// Two upper-case hex digits per byte with the separator between consecutive
// bytes (not after the last); empty for a null pointer or a count of 0.
std::string BytesToHexString(const void* bytes, std::uint64_t count,
                             const std::string& separator = std::string());

// Eight upper-case hex digits, most significant byte first.
std::string DwordToHexString(std::uint32_t value);

// One byte from the last (at most) two hex digits of the text, after an
// optional "0x"/"0X" (texts longer than 2) or "x"/"X" (texts longer than 1)
// prefix; reading backwards stops at the first non-hex character.
// '1F', '0x1F', 'x1F' give 0x1F; 'ABC' gives 0xBC; 'G1' gives 1; '1G' gives 0.
std::uint8_t ParseHexByte(const std::string& text);
inline std::uint8_t ParseHexByteOf(const std::string& text) {
    return ParseHexByte(text);
}

// Raw bytes: ParseHexByte of each two-character piece at 0, 2, 4 ...; an odd
// final character is parsed alone.
std::string HexStringToBytes(const std::string& text);

// Writes ParseHexByte of the pieces at 0, 2, 4 ... into buffer: at most length
// bytes and at most half the text's length (an odd final character is
// ignored). Nothing when buffer is null.
void HexTextToBytes(const std::string& text, void* buffer, std::uint64_t length);

// ParseHexUInt32 statuses.
enum : int {
    HEX_PARSE_OK = 0,
    HEX_PARSE_EMPTY = 1,
    HEX_PARSE_TOO_LONG = 2,
    HEX_PARSE_BAD_CHARACTER = 4,
};

// Reads the text up to its first NUL as at most eight hex digits, no prefix.
// 1: empty (value not written); 2: more than 8 characters (not written);
// 4: a non-hex character (value holds what the characters after it gave);
// 0: read.
int ParseHexUInt32(const std::string& text, std::uint32_t& value);

// --------------------------------------------------------------------- texts

// The C text up to its terminator; empty for null.
std::string StringFromCText(const char* text);

// The characters from the start up to the first NUL or length characters,
// whichever comes first, never reading past length; empty for a null pointer
// or a length of 0.
std::string BoundedTextToString(const void* characters, std::uint64_t length);
inline std::string CopyBoundedText(const void* characters, std::uint64_t length) {
    return BoundedTextToString(characters, length);
}

// True for white space and for NUL.
bool IsSpaceOrNul(char c);

std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
// TrimLeft of TrimRight.
std::string TrimString(const std::string& text);

// "a".."z" to "A".."Z"; all other bytes unchanged.
std::string ToUpperString(const std::string& text);

// The decimal digits and "." among the first count bytes, in order; every
// other byte (NUL included) is dropped and does not end the scan.
std::string FilterDigitsAndDots(const void* bytes, std::uint16_t count);

// Nearest multiple of 5: remainders 1, 2 round down, 3, 4 round up.
std::uint8_t RoundToMultipleOfFive(std::uint8_t value);

// Full path of the running program's image, cut at 259 characters.
std::string GetProcessImagePath();

} // namespace Common
