// The one firmware image format the simulated SEPs and drives accept.
//
// Raw image (big-endian fields):
//   0-3    "VFWI"
//   4-7    the revision it installs, 4 ASCII characters (e.g. "1.24")
//   8-11   payload length P
//   12-15  checksum: the sum of the payload bytes, modulo 2^32
//   16...  P payload bytes
// An image is complete when exactly 16 + P bytes have arrived.
//
// S-record text: the same raw image carried in S1/S2/S3 data records
// (addresses running from 0 without gaps), optional S0 header and S5/S6 count
// records, ended by an S7/S8/S9 record; each record "S", type, byte count (2
// hex digits), address, data, checksum (ones' complement of the low byte of
// the sum of count, address and data bytes), followed by CR LF. It is
// complete once its end record has arrived.
#pragma once

#include <string>

#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

constexpr size_t kFirmwareHeaderSize = 16;

// A raw image installing `revision` (cut or padded with blanks to 4).
Bytes BuildFirmwareImage(const std::string& revision, const Bytes& payload);

// The image as S-record text: an S0 header, S3 records of `bytesPerRecord`
// data bytes each, an S7 end record, every record ended by CR LF.
std::string BuildSRecordText(const Bytes& raw, size_t bytesPerRecord = 32);

enum class ImageCheck {
    Incomplete, // more bytes are due
    Complete,   // a whole, valid image: `revision` holds what it installs
    Corrupt,    // a bad header, checksum, record, or bytes past the end
};

// Checks what has arrived of an image: S-record text when it starts with
// "S", else raw.
ImageCheck CheckFirmwareImage(const Bytes& received, std::string& revision);

} // namespace Sim
} // namespace Platform
