/*
 * Converts text between UTF-8 and UTF-16 and supplies the ASCII-only folding, comparison and path
 * splitting used on names. The two converters replace input they cannot decode with U+FFFD and
 * carry on, so malformed text still gives a result but does not survive a round trip. No function
 * keeps state between calls, and the ones that change text work on a copy. Folding touches A to Z
 * alone and keeps the length, which is why both comparisons can reject unequal sizes first.
 */
#include "platform/os/wide_text.h"

namespace Platform {

std::u16string WidenText(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code = 0xFFFD;
        std::size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else {
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        // The whole sequence must fit before it is read: for E2 82 at the very end of a text, i +
        // 2 is not below n, so the loop never looks past the last byte.
        bool good = i + extra < n;
        for (std::size_t k = 1; good && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                good = false;
            } else {
                // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and
                // ends as 0x20AC.
                code = (code << 6) | (cc & 0x3F);
            }
        }
        if (!good) {
            out.push_back(u'\xFFFD');
            // Skips the lead byte alone, so a valid character right after a broken sequence is
            // kept, while stray continuation bytes give one U+FFFD each.
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000 && code <= 0x10FFFF) {
            // For U+1F600 this leaves 0xF600, whose upper ten bits give the unit 0xD83D and whose
            // lower ten give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else if (code > 0x10FFFF) {
            out.push_back(u'\xFFFD');
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string NarrowText(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // Joins two units only when a low surrogate follows a high one: D83D DE00 gives 0x1F600,
        // and the extra increment consumes the second unit. A lone surrogate takes the next
        // branch, and the unit after it is still read on its own.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::size_t WideLength(const WCHAR* text) {
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0) {
            ++n;
        }
    }
    return n;
}

std::u16string WideFrom(const WCHAR* text) {
    return text == nullptr ? std::u16string() : std::u16string(text, WideLength(text));
}

char16_t FoldCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string FoldText(const std::u16string& text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        c = FoldCase(c);
    }
    return out;
}

std::string FoldText(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::vector<std::u16string> SplitBackslashPath(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The last part has no separator behind it to store it.
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

} // namespace Platform
