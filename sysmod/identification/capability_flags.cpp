/*
 * Holds one byte per capability as file-private state and gives two ways to it: named getters and
 * setters for some, and a table of switches that carry a pointer to the byte. Both ways reach the
 * same storage, so a change made through a switch shows at once in the matching getter. The two
 * bus-scan bytes stand outside the table, while a byte without a named accessor can be reached
 * only through it.
 */
#include "sysmod/identification/capability_flags.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"

namespace Interface {
namespace SysMod {

namespace {
// Constant-initialised, so it is 0 before any code of the library runs.
std::uint8_t genericControllerFlag = 0;
std::uint8_t anySepFlash = 1;
std::uint8_t sanitizeSupport = 1;
std::uint8_t tesselPathSupport = 1;
std::uint8_t tesselCacheSupport = 1;
std::uint8_t experimental = 0;
std::uint8_t bxt = 0;
std::uint8_t offline = 0;
std::uint8_t tavricDebug = 0;
std::uint8_t kqmScripting = 0;
std::uint8_t kqmScriptingSplitJoin = 0;
std::uint8_t readPdriveControllerInfo = 0;
std::uint8_t encryptionSupport = 1;
std::uint8_t directAccessSanitizeSupport = 1;
std::uint8_t developmentMockInterfaceSupport = 0;
std::uint8_t ssdTesselPathDefault = 0; // inverted: 0 is on
std::uint8_t allowBusScans = 1;
std::uint8_t allowDiscoveryBusScans = 1;
} // namespace

std::uint8_t GetGenericControllerFlag() {
    return genericControllerFlag;
}

void SetGenericControllerFlag(bool on) {
    genericControllerFlag = on ? 1 : 0;
}

std::uint8_t GetAnySepFlashFlag() {
    return anySepFlash;
}

void SetAnySepFlashFlag(bool on) {
    anySepFlash = on ? 1 : 0;
}

std::uint8_t GetSanitizeSupportCapability() {
    return sanitizeSupport;
}

void SetSanitizeSupportCapability(bool on) {
    sanitizeSupport = on ? 1 : 0;
}

std::uint8_t GetTesselPathSupportCapability() {
    return tesselPathSupport;
}

void SetTesselPathSupportCapability(bool on) {
    tesselPathSupport = on ? 1 : 0;
}

std::uint8_t GetTesselCacheSupportCapability() {
    return tesselCacheSupport;
}

void SetTesselCacheSupportCapability(bool on) {
    tesselCacheSupport = on ? 1 : 0;
}

bool GetAllowBusScans() {
    return allowBusScans != 0;
}

bool GetAllowDiscoveryBusScans() {
    return allowDiscoveryBusScans != 0;
}

void SetAllowBusScans(bool on) {
    allowBusScans = on ? 1 : 0;
}

void SetAllowDiscoveryBusScans(bool on) {
    allowDiscoveryBusScans = on ? 1 : 0;
}

// Pastes the suffix into three constant names, so one row's name and values cannot come from
// different capabilities. The results fill the struct by position, so their order must follow the
// fields of CapabilityMaskSwitch.
#define VASK_MASK_SWITCH(suffix, defaultOn, inverted, byte)                                      \
    {ATTR_NAME_CAPABILITY_MASK_##suffix, ATTR_VALUE_CAPABILITY_MASK_##suffix##_ENABLE,           \
     ATTR_VALUE_CAPABILITY_MASK_##suffix##_DISABLE, defaultOn, inverted, &byte}

const CapabilityMaskSwitch* CapabilityMaskSwitches() {
    // The array size is fixed: one row too many fails to compile, but a missing row leaves a
    // zeroed last entry whose null byte pointer the two functions below would dereference. The
    // default column does not set a byte; the initialisers above do.
    static const CapabilityMaskSwitch switches[CAPABILITY_MASK_SWITCH_COUNT] = {
        VASK_MASK_SWITCH(EXPERIMENTAL, false, false, experimental),
        VASK_MASK_SWITCH(BXT, false, false, bxt),
        VASK_MASK_SWITCH(GENERIC_CONTROLLER, false, false, genericControllerFlag),
        VASK_MASK_SWITCH(OFFLINE, false, false, offline),
        VASK_MASK_SWITCH(TAVRIC_DEBUG, false, false, tavricDebug),
        VASK_MASK_SWITCH(KQM_SCRIPTING, false, false, kqmScripting),
        VASK_MASK_SWITCH(KQM_SCRIPTING_SPLITJOIN, false, false, kqmScriptingSplitJoin),
        VASK_MASK_SWITCH(ANY_SEP_FLASH, false, false, anySepFlash),
        VASK_MASK_SWITCH(READ_PDRIVE_CONTROLLER_INFO, false, false, readPdriveControllerInfo),
        VASK_MASK_SWITCH(ENCRYPTION_SUPPORT, true, false, encryptionSupport),
        VASK_MASK_SWITCH(TESSEL_CACHE_SUPPORT, true, false, tesselCacheSupport),
        VASK_MASK_SWITCH(TESSEL_PATH_SUPPORT, true, false, tesselPathSupport),
        VASK_MASK_SWITCH(SANITIZE_SUPPORT, true, false, sanitizeSupport),
        VASK_MASK_SWITCH(DIRECT_ACCESS_SANITIZE_SUPPORT, true, false, directAccessSanitizeSupport),
        VASK_MASK_SWITCH(DEVELOPMENT_MOCK_INTERFACE_SUPPORT, false, false,
                         developmentMockInterfaceSupport),
        VASK_MASK_SWITCH(SSD_TESSEL_PATH_DEFAULT, true, true, ssdTesselPathDefault),
    };
    return switches;
}

#undef VASK_MASK_SWITCH

bool IsCapabilityMaskSwitchOn(const CapabilityMaskSwitch& entry) {
    return entry.inverted ? *entry.byte == 0 : *entry.byte != 0;
}

// Stores 1 when the wanted state and the inverted flag differ. Switching an ordinary entry on
// gives true != false, so 1; switching the inverted one on gives true != true, so 0, which
// IsCapabilityMaskSwitchOn reads back as on. The entry is const, but the byte it points to is not.
void SetCapabilityMaskSwitch(const CapabilityMaskSwitch& entry, bool on) {
    *entry.byte = (on != entry.inverted) ? 1 : 0;
}

} // namespace SysMod
} // namespace Interface
