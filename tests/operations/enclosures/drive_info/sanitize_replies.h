// Replies of the sanitize status sources, built at literal offsets: the
// controller's erase progress (0xE5, ERASE_STATE) and a drive's fixed-format
// sense with its progress indication.
#pragma once

#include "tests/operations/enclosures/drive_info/service_fixture.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace DriveServiceTests {

// An ERASE_STATE reply: the word array at `offset` with `maximum` words.
inline Bytes EraseState(uint32_t offset, uint16_t maximum, uint32_t fixedLength,
                        const std::vector<std::pair<uint16_t, uint16_t>>& words) {
    Bytes reply(512, 0);
    Put32LE(reply, 0, offset);
    Put16LE(reply, 8, maximum);
    Put32LE(reply, 12, 512);
    Put32LE(reply, 16, fixedLength);
    for (const auto& word : words) {
        size_t at = offset + 2u * word.first;
        if (at + 1 < reply.size()) {
            Put16LE(reply, at, word.second);
        }
    }
    return reply;
}

// Fixed-format sense with the sense-key-specific progress in bytes 16-17.
inline Bytes ProgressSense(uint8_t key, uint8_t asc, uint8_t ascq, uint16_t progress) {
    Bytes sense(32, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 24;
    sense[12] = asc;
    sense[13] = ascq;
    sense[15] = 0x80;
    Put16BE(sense, 16, progress);
    return sense;
}

} // namespace DriveServiceTests
