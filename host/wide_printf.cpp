/*
 * Formats 16-bit text into UTF-8. FormatWide walks the format once and takes arguments from the
 * list as conversions ask for them, while AppendWide joins surrogate pairs and AppendCodePoint
 * writes the bytes.
 */
#include "host/wide_printf.h"

#include <cstdio>

namespace Host {

namespace {

// Picks one to four bytes by the size of the value. U+20AC falls in the three-byte range and
// becomes E2 82 AC.
void AppendCodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendWide(std::string& out, const char16_t* text) {
    if (text == nullptr) {
        out += "(null)";
        return;
    }
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        // Looking one unit ahead stays inside the text: the current unit is not zero, so the next
        // is at worst the terminator, which fails the range test.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex). The extra step of i
            // skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendCodePoint(out, c);
    }
}

} // namespace

std::string Utf8Of(const std::u16string& text) {
    std::string out;
    AppendWide(out, text.c_str());
    return out;
}

std::string FormatWide(const char16_t* format, va_list arguments) {
    std::string out;
    if (format == nullptr) {
        return out;
    }
    for (size_t i = 0; format[i] != 0; ++i) {
        if (format[i] != u'%') {
            char16_t piece[2] = {format[i], 0};
            AppendWide(out, piece);
            continue;
        }
        // start stays on the "%" so that an unknown conversion can be copied from there.
        size_t start = i++;
        while (format[i] == u'l' || format[i] == u'h') {
            ++i;
        }
        char buffer[32];
        switch (format[i]) {
        case u's': AppendWide(out, va_arg(arguments, const char16_t*)); break;
        case u'd':
        case u'i':
            std::snprintf(buffer, sizeof(buffer), "%d", va_arg(arguments, int));
            out += buffer;
            break;
        case u'u':
            std::snprintf(buffer, sizeof(buffer), "%u", va_arg(arguments, unsigned));
            out += buffer;
            break;
        case u'x':
        case u'X':
            std::snprintf(buffer, sizeof(buffer), format[i] == u'x' ? "%x" : "%X", va_arg(arguments, unsigned));
            out += buffer;
            break;
        case u'c': AppendCodePoint(out, static_cast<uint32_t>(va_arg(arguments, int)) & 0xFFFF); break;
        case u'%': out += '%'; break;
        // Stepping back lets the loop's own increment land on the terminator. Without it, the loop
        // would read past the end.
        case 0: // a lone "%" at the end
            --i;
            out += '%';
            break;
        default: {
            // Takes no argument. "%5d" copies "%5" here, and the "d" follows as ordinary text.
            std::u16string written(format + start, format + i + 1);
            out += Utf8Of(written);
            break;
        }
        }
    }
    return out;
}

} // namespace Host
