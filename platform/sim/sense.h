// SCSI status values and sense data of the simulated devices.
#pragma once

#include <cstdint>

#include "platform/sim/bytes.h"

namespace Platform {
namespace Sim {

constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SCSI_STATUS_BUSY = 0x08;
constexpr uint8_t SCSI_STATUS_TASK_SET_FULL = 0x28;

constexpr uint8_t SENSE_KEY_NOT_READY = 0x02;
constexpr uint8_t SENSE_KEY_HARDWARE_ERROR = 0x04;
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 0x06;

enum class SenseFormat { Fixed, Descriptor };

struct Sense {
    SenseFormat format = SenseFormat::Fixed;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // Fixed format only: the INFORMATION field (bytes 3-6, big-endian); not
    // 0 also sets the VALID bit of byte 0.
    uint32_t information = 0;
};

// Fixed format: 18 bytes, response code 0x70, key in byte 2, additional length
// 10, ASC/ASCQ in bytes 12/13. Descriptor format: 8 bytes, response code 0x72,
// key/ASC/ASCQ in bytes 1/2/3, no descriptors.
Bytes BuildSense(const Sense& sense);

} // namespace Sim
} // namespace Platform
