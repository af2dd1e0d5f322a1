// A two-byte Shift-JIS character as the system's converter reads it (iconv's
// SHIFT_JIS on Linux, code page 932 on Windows), for the package XML reader.
#pragma once

namespace Platform {

// The code point of the character the two bytes make; -1 when they make
// none.
int ShiftJisCodePoint(const char bytes[2]);

} // namespace Platform
