// Addresses of the devices behind the simulated adapters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Platform {
namespace Sim {

typedef std::array<uint8_t, 8> LunAddress; // CISS LUN address, as sent
typedef std::array<uint8_t, 8> SasAddress; // most significant byte first

// The LUN address of logical drive `number`: {number low, number high, 0,
// 0x40, 0, 0, 0, 0} (volume addressing).
inline LunAddress LogicalDriveLun(uint16_t number) {
    return LunAddress{
        static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 0, 0x40, 0, 0, 0, 0};
}

// The request-log text of a bus/target/LUN address: "SCSI:b:t:l".
inline std::string ScsiAddressText(uint8_t bus, uint8_t target, uint8_t lun) {
    return "SCSI:" + std::to_string(bus) + ":" + std::to_string(target) + ":" + std::to_string(lun);
}

} // namespace Sim
} // namespace Platform
