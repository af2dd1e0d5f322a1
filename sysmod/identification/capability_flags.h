// Process-wide capability-mask flags that the OS layer reads. The write
// operation that sets the capability mask switches them; everything in this
// layer only reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Interface {
namespace SysMod {

// GENERIC_CONTROLLER: while on, a controller that no identification source
// knows is named ATTR_VALUE_CONTROLLER_NAME_GENERIC instead of the empty name.
// A byte, 0 (off) when the library is loaded.
std::uint8_t GetGenericControllerFlag();
void SetGenericControllerFlag(bool on);
inline bool IsGenericControllerFlagOn() {
    return GetGenericControllerFlag() != 0;
}

// ANY_SEP_FLASH: while on, an enclosure processor whose product the flash
// tables do not know is flashed as the generic product. 1 (on) when the
// library is loaded.
std::uint8_t GetAnySepFlashFlag();
void SetAnySepFlashFlag(bool on);

// The capability bytes the controller readers consult, each 1 (on) when the
// library is loaded: sanitize support (ATTR_NAME_CAPABILITY_MASK_SANITIZE_SUPPORT),
// the I/O bypass path (ATTR_NAME_CAPABILITY_MASK_TESSEL_PATH_SUPPORT) and SSD
// caching (ATTR_NAME_CAPABILITY_MASK_TESSEL_CACHE_SUPPORT).
std::uint8_t GetSanitizeSupportCapability();
void SetSanitizeSupportCapability(bool on);
std::uint8_t GetTesselPathSupportCapability();
void SetTesselPathSupportCapability(bool on);
std::uint8_t GetTesselCacheSupportCapability();
void SetTesselCacheSupportCapability(bool on);

// The bus-rescan bytes (AllowBusScans, AllowDiscoveryBusScans), both 1 when
// the library is loaded; the controller information read rescans a
// controller's bus only while both are on. Written only by the bus-rescan
// write operation (and tests); read without a lock.
bool GetAllowBusScans();
bool GetAllowDiscoveryBusScans();
void SetAllowBusScans(bool on);
void SetAllowDiscoveryBusScans(bool on);

// The sixteen capability-mask switches, in the order the capability-mask
// write operation tests names and describes them. Each byte is 1 for on,
// except the inverted SSD_TESSEL_PATH_DEFAULT byte (0 for on). The bytes are
// the ones the accessors above read.
struct CapabilityMaskSwitch {
    const char* name;     // ATTR_NAME_CAPABILITY_MASK_*
    const char* onValue;  // ..._ENABLE
    const char* offValue; // ..._DISABLE
    bool defaultOn;       // the capability description's default instance
    bool inverted;
    std::uint8_t* byte;
};
constexpr std::size_t CAPABILITY_MASK_SWITCH_COUNT = 16;
const CapabilityMaskSwitch* CapabilityMaskSwitches();
bool IsCapabilityMaskSwitchOn(const CapabilityMaskSwitch& entry);
void SetCapabilityMaskSwitch(const CapabilityMaskSwitch& entry, bool on);

} // namespace SysMod
} // namespace Interface
