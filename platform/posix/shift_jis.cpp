/*
 * Converts a two-byte Shift-JIS sequence through iconv and gives its Unicode code point, or -1
 * when no converter opens or the bytes do not convert.
 */
#include "platform/shift_jis.h"

#include <cstddef>
#include <iconv.h>

namespace Platform {

int ShiftJisCodePoint(const char bytes[2]) {
    iconv_t converter = iconv_open("UTF-32LE", "SHIFT_JIS");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return -1;
    }
    char in[2] = {bytes[0], bytes[1]};
    unsigned char out[8] = {0};
    char* inPointer = in;
    char* outPointer = reinterpret_cast<char*>(out);
    std::size_t inLeft = 2;
    std::size_t outLeft = sizeof(out);
    std::size_t done = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    // Each UTF-32 character takes 4 of the 8 bytes, so more than 4 left means no whole character
    // came out.
    if (done == static_cast<std::size_t>(-1) || outLeft > sizeof(out) - 4) {
        return -1;
    }
    // The first character produced.
    return static_cast<int>(out[0] | (out[1] << 8) | (out[2] << 16));
}

} // namespace Platform
