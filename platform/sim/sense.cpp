/*
 * Lays a Sense out as zero-filled bytes in one of two formats, so whatever is not set stays zero.
 */
#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

Bytes BuildSense(const Sense& sense) {
    if (sense.format == SenseFormat::Descriptor) {
        Bytes bytes(8, 0);
        bytes[0] = 0x72;
        bytes[1] = static_cast<uint8_t>(sense.key & 0x0F);
        bytes[2] = sense.asc;
        bytes[3] = sense.ascq;
        return bytes;
    }
    Bytes bytes(18, 0);
    bytes[0] = sense.information != 0 ? 0xF0 : 0x70;
    bytes[2] = static_cast<uint8_t>(sense.key & 0x0F);
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: 0x00012345 is stored as 00 01 23 45.
        bytes[3 + i] = static_cast<uint8_t>(sense.information >> (24 - 8 * i));
    }
    // Counts the bytes after this one: 18 - 8 = 10.
    bytes[7] = 10;
    bytes[12] = sense.asc;
    bytes[13] = sense.ascq;
    return bytes;
}

} // namespace Sim
} // namespace Platform
