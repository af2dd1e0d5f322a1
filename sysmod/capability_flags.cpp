/*
 * Holds process-wide on/off switches as single bytes, reached through one getter and one setter
 * each. The setters store exactly 1 or 0, so the byte getters return no other value. The bytes are
 * plain variables without a lock, so callers have to order setting and reading themselves.
 */
#include "sysmod/capability_flags.h"

namespace Interface {
namespace SysMod {

namespace {
// Constant-initialised, so it is 0 before any code of the library runs.
std::uint8_t genericControllerFlag = 0;
// This flag and the ones below start at 1, so they read as on until a setter turns them off.
std::uint8_t anySepFlash = 1;
std::uint8_t sanitizeSupport = 1;
std::uint8_t tesselPathSupport = 1;
std::uint8_t tesselCacheSupport = 1;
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

// Independent of GetAllowBusScans: setting one flag leaves the other unchanged, so code that
// depends on both has to ask for both.
bool GetAllowDiscoveryBusScans() {
    return allowDiscoveryBusScans != 0;
}

void SetAllowBusScans(bool on) {
    allowBusScans = on ? 1 : 0;
}

void SetAllowDiscoveryBusScans(bool on) {
    allowDiscoveryBusScans = on ? 1 : 0;
}

} // namespace SysMod
} // namespace Interface
