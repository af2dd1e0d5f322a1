/*
 * Converts between byte arrays and hex text, with the parser joining digits pair by pair even when
 * white space splits a byte.
 */
#include "platform/sim/bytes.h"

#include <cctype>

namespace Platform {
namespace Sim {

std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

bool ParseHex(const std::string& text, Bytes& out) {
    out.clear();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) {
        start += 2;
    }
    // -1 means no first digit is waiting: "4 1" leaves high = 4, then pushes (4 << 4) | 1 = 0x41.
    int high = -1;
    for (size_t i = start; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            continue;
        }
        if (!std::isxdigit(c)) {
            // Bytes completed before the bad character stay in out.
            return false;
        }
        int value = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>((high << 4) | value));
            high = -1;
        }
    }
    // A digit still waiting means an odd count; empty text succeeds with no bytes.
    return high < 0;
}

} // namespace Sim
} // namespace Platform
