// A node of the device tree, in plain types only (a system's own units,
// which cannot include platform/types.h, fill it too: platform/win32/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// One node of the device tree the Configuration Manager serves.
struct DeviceNode {
    std::string instanceId;
    std::string parentId; // empty: a child of the root
    std::vector<std::string> hardwareIds;
    std::string service;
    std::string driverVersion;
    std::string description;
    std::string location;
    bool hasUiNumber = false;
    uint32_t uiNumber = 0;
    std::string storagePortInterface; // path of its storage-port interface, or empty
    std::string diskInterface;        // path of its disk interface, or empty
};

typedef std::vector<DeviceNode> DeviceTree;

} // namespace Platform
