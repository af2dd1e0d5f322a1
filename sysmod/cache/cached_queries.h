// The discovery queries the command cache remembers: the adapter lists for
// the process, and per adapter its device map, logical devices and OS volume
// list. With the cache off, or for a path without an enabled record, each
// runs its query directly.
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/discovery/storage_adapters.h"

#include <string>

namespace Interface {
namespace SysMod {

// Storage-adapter discovery. With the switch on the first run's lists are
// kept for the process, and every array controller among them gets a record
// (also on later calls, so records come back after the switch is turned off
// and on again).
void CachedAdapterLists(Common::list<std::string>& arrayControllers,
                        Common::list<std::string>& csmiAdapters,
                        Common::list<std::string>& nvmeDevices,
                        Common::list<std::string>& otherAdapters,
                        Discovery::StorageAdapterDiscoveryPredicate& predicate);

void CachedPhysicalDeviceMap(const std::string& controllerPath, ControllerDeviceMap& map);

void CachedLogicalDeviceMap(const std::string& controllerPath,
                            Common::list<std::string>& externalDevices,
                            Common::map<unsigned short, std::string>& localDevices);

void CachedVolumeList(const std::string& path, Common::list<std::string>& volumes);

// A list filled by CachedVolumeList.
Common::list<std::string> GetVolumeList(const std::string& path);

class LogicalDeviceMap {
public:
    // The position of the number's node, made (uncached) when absent.
    static Common::map<unsigned short, std::string>::iterator GetLogicalDrive(
        const std::string& controllerPath, unsigned short number,
        Common::map<unsigned short, std::string>& localDevices);
};

// Uncached: LookupCISSDevice.
bool ForwardCISSDeviceLookup(const std::string& controllerNodeAddress, unsigned short number,
                             unsigned short kind, Common::list<std::string>& list);

} // namespace SysMod
} // namespace Interface
