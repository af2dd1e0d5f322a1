// Bounded reads of a controller command's reply at byte offsets: a field the
// reply buffer does not wholly hold reads as 0 (texts as empty).
#pragma once

#include "dictionary/received_record.h"
#include "foundation/conversions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Operations {

template <class T> T ReplyValue(const unsigned char* reply, std::size_t size, std::size_t offset) {
    T value = 0;
    Dictionary::ReadReceivedBytes(reply, size, offset, sizeof(T), &value);
    return value;
}

// At most `width` characters, up to the first NUL; empty when the reply does
// not hold them.
inline std::string ReplyText(const unsigned char* reply, std::size_t size, std::size_t offset,
                             std::size_t width) {
    if (!Dictionary::ReceivedCovers(size, offset, width)) {
        return std::string();
    }
    return Common::BoundedTextToString(reply + offset, width);
}

// `count` bytes as upper-case hex digits without separator; empty when the
// reply does not hold them.
inline std::string ReplyHex(const unsigned char* reply, std::size_t size, std::size_t offset,
                            std::size_t count) {
    if (!Dictionary::ReceivedCovers(size, offset, count)) {
        return std::string();
    }
    return Common::BytesToHexString(reply + offset, count);
}

} // namespace Operations
