// The OS conversion calls between wide (UTF-16, 2-byte units) and narrow
// texts, over the conversions of platform/os/wide_text.h.
#pragma once

#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 1;

// UTF-8, and the system ANSI code page, whose stand-in here is UTF-8 too
// (any other code page fails with ERROR_INVALID_PARAMETER). A
// source length of -1 means "up to and including the NUL". With a
// destination size of 0 the call answers the size needed; otherwise it
// writes at most that many units and answers how many it wrote, or 0 with
// ERROR_INSUFFICIENT_BUFFER when they do not fit. Unpaired surrogates and
// malformed UTF-8 become U+FFFD. With CP_ACP a text that does not fit is cut
// as the OS cuts it: the whole characters that fit are written (a character
// is never split) before the call answers 0 with ERROR_INSUFFICIENT_BUFFER.
int WideCharToMultiByte(unsigned codePage, DWORD flags, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* defaultChar,
                        BOOL* usedDefaultChar);
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize);

} // namespace Platform
