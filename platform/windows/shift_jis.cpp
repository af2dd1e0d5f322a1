/*
 * Turns a two-byte Shift JIS character into its code point through Windows code page 932, or -1 if
 * it is none.
 */
#include "platform/shift_jis.h"

#include <windows.h>

namespace Platform {

int ShiftJisCodePoint(const char bytes[2]) {
    wchar_t out[2] = {0, 0};
    const int units = ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, 2, out, 2);
    if (units == 1) {
        return out[0];
    }
    if (units == 2 && out[0] >= 0xD800 && out[0] < 0xDC00) {
        return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
    }
    return -1;
}

} // namespace Platform
