// The data behind controller identification: the static table of PCI ids and
// the list that fills the subsystem-id maps. The rules that read them live in
// controller_identification.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// One row of the static identification table.
struct ControllerIdentificationRow {
    std::uint16_t vendorId;
    std::uint16_t subsystemVendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemDeviceId;
    std::uint16_t reserved;               // 7 in every controller row; never read
    std::uint8_t matchAnySubsystemDevice; // 1: subsystemDeviceId is not compared
    std::string controllerName;           // an ATTR_VALUE_CONTROLLER_NAME_* text
    std::string firmwareFamily;           // an ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_* text
    std::string oemId;                    // an ATTR_VALUE_CONTROLLER_OEM_ID_* text
};

// 62 controller rows and the terminator (vendor id 0, empty texts).
constexpr std::size_t CONTROLLER_IDENTIFICATION_ROW_COUNT = 63;

// The static table, built on first use and kept until the process ends.
// Scans start at the first row and stop at the first row whose vendor id is 0.
const ControllerIdentificationRow* ControllerIdentificationTable();

// One entry of the list that fills the subsystem-id maps. The key is the
// "%u" text of (subsystem vendor id << 16) | subsystem device id.
struct ControllerMapSourceEntry {
    const char* subsystemId;
    const char* controllerName;
    const char* firmwareFamily;
    const char* oemId;
};

constexpr std::size_t CONTROLLER_MAP_SOURCE_COUNT = 132;

// In the order the entries are inserted; a later entry for a key replaces the
// earlier one.
extern const ControllerMapSourceEntry ControllerMapSource[CONTROLLER_MAP_SOURCE_COUNT];

} // namespace SysMod
} // namespace Interface
