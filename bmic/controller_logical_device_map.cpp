/*
 * Loads a controller's external devices and local drive addresses when constructed, then answers
 * lookups from that map, extending it when a drive number is missing.
 */
#include "bmic/controller_logical_device_map.h"

#include "sysmod/cache/cached_queries.h"

ControllerLogicalDeviceMap::ControllerLogicalDeviceMap(const std::string& controller)
    : controllerNodeAddress(controller) {
    Interface::SysMod::CachedLogicalDeviceMap(controllerNodeAddress, externalDevices,
                                              localDevices);
}

ControllerLogicalDeviceMap::LocalMap::iterator
ControllerLogicalDeviceMap::Find(unsigned short logicalDrive) {
    LocalMap::iterator found = localDevices.Find(logicalDrive);
    if (found != localDevices.End()) {
        return found;
    }
    Interface::SysMod::LogicalDeviceMap::GetLogicalDrive(controllerNodeAddress, logicalDrive,
                                                         localDevices);
    // The first iterator is already End(), so the map is searched again for an entry the call may
    // have added.
    return localDevices.Find(logicalDrive);
}
