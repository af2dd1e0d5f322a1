// The array controller's extended device reports, answered as SCSI commands
// to the controller:
//   C3 02 ...  physical devices      C2 01 ...  logical devices
//   C4 01 ...  logical devices (the SIS form of C2)
// CDB bytes 6-9: the allocation length, most significant byte first. The
// reply: bytes 0-3 the list length in bytes (big-endian), bytes 4-7 zero,
// then 24-byte entries; cut to the allocation length. Physical entries:
// bytes 0-7 the LUN address, 16 the device type, 17 the flags (bit 0 tape).
// Logical entries: bytes 0-7 the LUN address, 8-23 the unique identifier.
// Another format byte: ILLEGAL REQUEST, INVALID FIELD IN CDB.
#pragma once

#include <cstdint>

namespace Platform {
namespace Sim {

constexpr uint8_t CISS_REPORT_LOGICAL = 0xC2;
constexpr uint8_t CISS_REPORT_PHYSICAL = 0xC3;
constexpr uint8_t CISS_REPORT_LOGICAL_SIS = 0xC4;
constexpr uint8_t CISS_REPORT_EXTENDED_PHYSICAL = 0x02;
constexpr uint8_t CISS_REPORT_EXTENDED_LOGICAL = 0x01;

} // namespace Sim
} // namespace Platform
