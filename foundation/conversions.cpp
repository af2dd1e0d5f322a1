/*
 * Turns numbers and bytes into text and back, and trims, filters and bounds texts. The decimal
 * parsers are thin wrappers around one template and differ only in the width in which they
 * accumulate. Byte-wise hex parsing goes through ParseHexByte, while ParseHexUInt32 does its own
 * strict scan. The decimal parsers and ParseHexUInt32 end a text at its first NUL, whereas
 * ParseHexByte and the trimming functions work on the full std::string size. No function keeps
 * state between calls, so they can be called in any order.
 */
#include "foundation/conversions.h"

#include "platform/process/process.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Common {

namespace {

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Plain comparisons do not depend on the process locale and stay defined for negative char values,
// which isspace does not accept.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the text up to its first NUL (the C view of a std::string).
std::size_t CLength(const std::string& text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul == nullptr ? text.size()
                          : static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
}

// The shared decimal algorithm, in the width of U (an unsigned type): wraps
// modulo 2^width, negates in two's complement.
template <class U> U ParseDecimal(const std::string& text) {
    const char* p = text.data();
    const char* end = p + CLength(text);
    while (p != end && IsWhiteSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    U value = 0;
    while (p != end && IsDecimalDigit(*p)) {
        // Each step is cut back to the width of U, since narrower types are promoted for the
        // arithmetic. With an 8-bit U, "300" runs 3, 30, then 300 modulo 256, giving 44.
        value = static_cast<U>(static_cast<U>(value * 10u) + static_cast<U>(*p - '0'));
        ++p;
    }
    if (negative) {
        // The digits were gathered as a positive value, so the sign is applied last. With an 8-bit
        // U, "-1" becomes 0xFE after the inversion and 0xFF after adding 1.
        value = static_cast<U>(static_cast<U>(~value) + 1u);
    }
    return value;
}

// Formats into a zero-filled buffer of N bytes, cut at N - 1 characters.
template <std::size_t N> std::string FormatFixed(const char* format, ...) {
    char buffer[N];
    std::memset(buffer, 0, sizeof(buffer));
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return std::string(buffer);
}

// The caller must have checked c with IsHexDigit; any other character falls through to the last
// line and gives a meaningless value.
std::uint8_t HexValue(char c) {
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return static_cast<std::uint8_t>(c - '0');
}

} // namespace

std::string FormatText(std::size_t bufferSize, const char* format, ...) {
    if (bufferSize == 0) {
        return std::string();
    }
    // The caller's size includes the terminator, so the string is first made that large and shrunk
    // to the real text length at the end.
    std::string buffer(bufferSize, '\0');
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(&buffer[0], bufferSize, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return std::string();
    }
    // vsnprintf returns the length the whole text would have had, not what was stored. With a
    // bufferSize of 4 and the text "12345" it returns 5, and the clamp keeps "123". Without it,
    // resize would lengthen the string with NULs.
    std::size_t length = static_cast<std::size_t>(written);
    if (length > bufferSize - 1) {
        length = bufferSize - 1;
    }
    buffer.resize(length);
    return buffer;
}

namespace detail {

std::string FormatUnsigned32(unsigned int value) {
    return FormatFixed<21>("%u", value);
}
std::string FormatSigned32(int value) {
    return FormatFixed<21>("%d", value);
}
std::string FormatUnsigned64(unsigned long long value) {
    return FormatFixed<32>("%llu", value);
}
std::string FormatSigned64(long long value) {
    return FormatFixed<32>("%lld", value);
}
std::string FormatDouble(double value) {
    // The largest double prints 309 digits before the point, so with sign, point and six decimals
    // it still fits uncut.
    return FormatFixed<1078>("%f", value);
}

} // namespace detail

std::string FormatByteDecimal(std::uint8_t value) {
    return FormatFixed<21>("%u", static_cast<unsigned int>(value));
}

std::string FormatUnsignedDecimal(std::uint64_t value) {
    char buffer[32];
    std::size_t start = sizeof(buffer);
    // Digits come out lowest first, so the buffer is filled from its end. For 305, '5', '0' and
    // '3' land at 31, 30 and 29, and the text is the three characters from 29. Testing after the
    // body makes zero yield one digit.
    do {
        buffer[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::string(buffer + start, sizeof(buffer) - start);
}

std::uint8_t ParseDecimalUInt8(const std::string& text) {
    return ParseDecimal<std::uint8_t>(text);
}

void ParseUInt8(const std::string& text, std::uint8_t& value) {
    value = ParseDecimal<std::uint8_t>(text);
}

void ParseDecimalUInt16(const std::string& text, std::uint16_t& value) {
    value = ParseDecimal<std::uint16_t>(text);
}

void ParseDecimalUInt32(const std::string& text, std::uint32_t& value) {
    value = ParseDecimal<std::uint32_t>(text);
}

std::int32_t ParseSignedInt(const std::string& text) {
    // Parsing unsigned and converting at the end keeps overflow well defined: "-1" gives
    // 0xFFFFFFFF and so -1, and "2147483648" wraps to -2147483648.
    return static_cast<std::int32_t>(ParseDecimal<std::uint32_t>(text));
}

void ParseDecimalInt64(const std::string& text, std::int64_t& value) {
    value = static_cast<std::int64_t>(ParseDecimal<std::uint64_t>(text));
}

std::int64_t ParseInt64(const std::string& text) {
    return static_cast<std::int64_t>(ParseDecimal<std::uint64_t>(text));
}

std::string ByteToHexString(std::uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(2, '0');
    text[0] = digits[value >> 4];
    text[1] = digits[value & 0x0F];
    return text;
}

std::string BytesToHexString(const void* bytes, std::uint64_t count, const std::string& separator) {
    std::string text;
    if (bytes == nullptr || count == 0) {
        return text;
    }
    const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += separator;
        }
        text += ByteToHexString(p[i]);
    }
    return text;
}

std::string DwordToHexString(std::uint32_t value) {
    std::string text;
    // The shift must be signed, because the loop ends when it drops from 0 to -8. The value
    // 0x0A1B2C3D yields "0A", "1B", "2C", "3D".
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += FormatFixed<4>("%02X", static_cast<unsigned int>((value >> shift) & 0xFFu));
    }
    return text;
}

std::uint8_t ParseHexByte(const std::string& text) {
    std::size_t begin = 0;
    const std::size_t end = text.size();
    // The length conditions leave at least one character after a prefix. A bare "0x" is therefore
    // not stripped; its 'x' stops the backward scan at once and the result is 0.
    if (end > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin = 2;
    } else if (end > 1 && (text[0] == 'x' || text[0] == 'X')) {
        begin = 1;
    }
    unsigned int value = 0;
    unsigned int weight = 1;
    std::size_t position = end;
    // The last character is the low nibble: "1F" adds 15 times 1, then 1 times 16, giving 31.
    for (int read = 0; read < 2 && position > begin; ++read) {
        char c = text[--position];
        if (!IsHexDigit(c)) {
            break;
        }
        value += weight * HexValue(c);
        weight *= 16;
    }
    return static_cast<std::uint8_t>(value);
}

std::string HexStringToBytes(const std::string& text) {
    std::string bytes;
    for (std::size_t position = 0; position < text.size(); position += 2) {
        // Pieces hold at most two characters, so a leading "0x" is not skipped as a prefix: "0x1F"
        // gives the two bytes 0x00 and 0x1F. At an odd end substr returns the single remaining
        // character.
        bytes += static_cast<char>(ParseHexByte(text.substr(position, 2)));
    }
    return bytes;
}

void HexTextToBytes(const std::string& text, void* buffer, std::uint64_t length) {
    if (buffer == nullptr) {
        return;
    }
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t pieces = text.size() / 2;
    // Bytes of the buffer beyond this count keep their old contents; the number written is not
    // reported.
    std::uint64_t count = pieces < length ? pieces : length;
    for (std::uint64_t i = 0; i < count; ++i) {
        out[i] = ParseHexByte(text.substr(static_cast<std::size_t>(i * 2), 2));
    }
}

int ParseHexUInt32(const std::string& text, std::uint32_t& value) {
    const std::size_t length = CLength(text);
    if (length == 0) {
        return HEX_PARSE_EMPTY;
    }
    if (length > 8) {
        return HEX_PARSE_TOO_LONG;
    }
    // Cleared only after the length checks, so the caller's value survives those two failures.
    // From here on it changes even on failure: "1G2" leaves 2.
    value = 0;
    std::uint32_t weight = 1;
    for (std::size_t position = length; position > 0; --position) {
        char c = text[position - 1];
        if (!IsHexDigit(c)) {
            return HEX_PARSE_BAD_CHARACTER;
        }
        value += weight * HexValue(c);
        // After an eighth digit the weight shifts out to 0, which is harmless because the length
        // limit ends the loop there.
        weight <<= 4;
    }
    return HEX_PARSE_OK;
}

std::string StringFromCText(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::string BoundedTextToString(const void* characters, std::uint64_t length) {
    if (characters == nullptr || length == 0) {
        return std::string();
    }
    const char* start = static_cast<const char*>(characters);
    // Where size_t is narrower than 64 bits, a plain cast could turn a huge length into a small
    // one; clamping avoids that.
    std::size_t limit =
        length > static_cast<std::uint64_t>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(length);
    const void* nul = std::memchr(start, '\0', limit);
    std::size_t count =
        nul == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    return std::string(start, count);
}

bool IsSpaceOrNul(char c) {
    return c == '\0' || IsWhiteSpace(c);
}

std::string TrimLeft(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && IsSpaceOrNul(text[begin])) {
        ++begin;
    }
    // For a text of nothing but blanks and NULs begin equals the size, which substr accepts and
    // answers with an empty text.
    return text.substr(begin);
}

std::string TrimRight(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsSpaceOrNul(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::string TrimString(const std::string& text) {
    // Blanks and NULs inside the text stay; only the two ends are stripped, so NUL-padded fields
    // lose their padding.
    return TrimLeft(TrimRight(text));
}

std::string ToUpperString(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string FilterDigitsAndDots(const void* bytes, std::uint16_t count) {
    std::string text;
    if (bytes == nullptr) {
        return text;
    }
    text.reserve(count);
    const char* p = static_cast<const char*>(bytes);
    for (std::uint16_t i = 0; i < count; ++i) {
        // For example, the bytes "v1.20b" give "1.20".
        if (IsDecimalDigit(p[i]) || p[i] == '.') {
            text += p[i];
        }
    }
    return text;
}

std::uint8_t RoundToMultipleOfFive(std::uint8_t value) {
    unsigned int remainder = value % 5u;
    if (remainder == 1 || remainder == 2) {
        return static_cast<std::uint8_t>(value - remainder);
    }
    if (remainder == 3 || remainder == 4) {
        // Rounding up cannot overflow the byte, as 255 is itself a multiple of 5: 253 and 254 both
        // become 255.
        return static_cast<std::uint8_t>(value + (5u - remainder));
    }
    return value;
}

std::string GetProcessImagePath() {
    std::string path = Platform::GetModuleFileNameA();
    // The cut drops the end of the path, so a shortened result no longer names the image file.
    if (path.size() > 259) {
        path.resize(259);
    }
    return path;
}

} // namespace Common
