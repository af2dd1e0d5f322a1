// Addresses of the devices behind the simulated adapters.
#pragma once

#include <array>
#include <cstdint>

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

} // namespace Sim
} // namespace Platform
