#include "platform/wide_text.h"

#include <cstring>

namespace Platform {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string ToUtf8(const WCHAR* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            uint32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string ToUtf16(const char* text, size_t length) {
    std::u16string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        bool bad = c >= 0x80 && extra == 0;
        for (size_t k = 0; k < extra; ++k) {
            if (i >= length || (s[i] & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (s[i] & 0x3F);
            ++i;
        }
        if (bad || cp > 0x10FFFF) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace

int WideCharToMultiByte(unsigned codePage, DWORD /*flags*/, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* /*defaultChar*/,
                        BOOL* usedDefaultChar) {
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = 0;
    }
    if (codePage != CP_UTF8 || source == nullptr || sourceLength < -1 || destinationSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length;
    if (sourceLength == -1) {
        length = 0;
        while (source[length] != 0) {
            ++length;
        }
        ++length; // the NUL is converted too
    } else {
        length = static_cast<size_t>(sourceLength);
    }
    std::string text = ToUtf8(source, length);
    if (destinationSize == 0) {
        return static_cast<int>(text.size());
    }
    if (destination == nullptr || text.size() > static_cast<size_t>(destinationSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, text.data(), text.size());
    return static_cast<int>(text.size());
}

int MultiByteToWideChar(unsigned codePage, DWORD /*flags*/, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize) {
    if (codePage != CP_UTF8 || source == nullptr || sourceLength < -1 || destinationSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    std::u16string text = ToUtf16(source, length);
    if (destinationSize == 0) {
        return static_cast<int>(text.size());
    }
    if (destination == nullptr || text.size() > static_cast<size_t>(destinationSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, text.data(), text.size() * sizeof(WCHAR));
    return static_cast<int>(text.size());
}

std::u16string Utf8ToUtf16(const std::string& text) {
    return ToUtf16(text.data(), text.size());
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return ToUtf8(text.data(), text.size());
}

} // namespace Platform
