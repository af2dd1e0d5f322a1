/*
 * Copies bytes out of a reply only after the range test has accepted them.
 */
#include "dictionary/received_record.h"

namespace Dictionary {

// Subtracting after the first test avoids wraparound: with 10 received, offset 8 and count 4, the
// second test is 4 <= 2 and fails.
bool ReceivedCovers(std::size_t received, std::size_t offset, std::size_t count) {
    return offset <= received && count <= received - offset;
}

bool ReadReceivedBytes(const void* bytes, std::size_t received, std::size_t offset,
                       std::size_t count, void* out) {
    if (bytes == nullptr || out == nullptr || !ReceivedCovers(received, offset, count)) {
        return false;
    }
    std::memcpy(out, static_cast<const unsigned char*>(bytes) + offset, count);
    return true;
}

} // namespace Dictionary
