// Wide (UTF-16) texts at the OS boundary, held as 2-byte units, and their
// conversion to and from UTF-8.
#pragma once

#include <string>

#include "platform/types.h"

namespace Platform {

typedef char16_t WCHAR;

constexpr unsigned CP_UTF8 = 65001;

// The OS conversion calls, UTF-8 only (any other code page fails with
// ERROR_INVALID_PARAMETER). A source length of -1 means "up to and including
// the NUL". With a destination size of 0 the call answers the size needed;
// otherwise it writes at most that many units and answers how many it wrote,
// or 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit. Unpaired
// surrogates and malformed UTF-8 become U+FFFD.
int WideCharToMultiByte(unsigned codePage, DWORD flags, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* defaultChar,
                        BOOL* usedDefaultChar);
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize);

// Helpers for the simulated OS and for tests.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

} // namespace Platform
