/*
 * Puts a remember-once layer in front of adapter, device, logical-drive and volume discovery. Each
 * per-adapter query asks for the enabled record. Without one, discovery fills the caller's
 * containers directly; with one, discovery runs once into the record, a loaded flag is set, and
 * the caller is given what the record holds. The adapter lists sit in the store itself, outside
 * the records, and CachedAdapterLists is also what creates a record for each array controller. The
 * loaded flags are reset together with their data when a record is emptied, so the next query
 * discovers again.
 */
#include "sysmod/cache/cached_queries.h"

#include "sysmod/cache/cache_store.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/storage_volumes.h"

namespace Interface {
namespace SysMod {

void CachedAdapterLists(Common::list<std::string>& arrayControllers,
                        Common::list<std::string>& csmiAdapters,
                        Common::list<std::string>& nvmeDevices,
                        Common::list<std::string>& otherAdapters,
                        Discovery::StorageAdapterDiscoveryPredicate& predicate) {
    CacheStore& store = TheCacheStore();
    if (!store.enabled) {
        Discovery::DiscoverStorageAdapters(arrayControllers, csmiAdapters, nvmeDevices,
                                           otherAdapters, predicate);
        return;
    }
    // The predicate is consulted only by the run that fills the store's lists; later calls with
    // the switch on return those lists whatever predicate they pass.
    if (!store.adapterListsCached) {
        Discovery::DiscoverStorageAdapters(store.arrayControllers, store.csmiAdapters,
                                           store.nvmeDevices, store.otherAdapters, predicate);
        store.adapterListsCached = true;
    }
    // Also when the lists were cached before: a switch turned off and on
    // again dropped the records, and the controllers are not rediscovered.
    for (const std::string& controller : store.arrayControllers) {
        // An existing record is left as it is, so repeated calls lose no stored data. A new record
        // takes the default per-device flag; while that is off the record exists, but the queries
        // below still run directly.
        CacheAddDevice(controller);
    }
    arrayControllers = store.arrayControllers;
    csmiAdapters = store.csmiAdapters;
    nvmeDevices = store.nvmeDevices;
    otherAdapters = store.otherAdapters;
}

void CachedPhysicalDeviceMap(const std::string& controllerPath, ControllerDeviceMap& map) {
    _CACHE_STATE* record = EnabledCacheRecord(controllerPath);
    if (record == nullptr) {
        DiscoverUnmaskedPhysicalDevices(controllerPath, map);
        return;
    }
    if (!record->deviceMapLoaded) {
        // Discovery fills a temporary because the record has room only for the Kinds() part of the
        // result.
        ControllerDeviceMap found;
        DiscoverUnmaskedPhysicalDevices(controllerPath, found);
        record->deviceMap = found.Kinds();
        // Set after discovery has returned, so an exception on the way leaves the record marked as
        // not loaded.
        record->deviceMapLoaded = true;
    }
    // The first call and later ones both end here and so give the same result: a cleared map
    // holding just the stored kinds.
    map.ClearAll();
    map.Kinds() = record->deviceMap;
}

void CachedLogicalDeviceMap(const std::string& controllerPath,
                            Common::list<std::string>& externalDevices,
                            Common::map<unsigned short, std::string>& localDevices) {
    _CACHE_STATE* record = EnabledCacheRecord(controllerPath);
    if (record == nullptr) {
        DiscoverCISSLogicalDevices(controllerPath, externalDevices, localDevices);
        return;
    }
    if (!record->logicalDevicesLoaded) {
        // Discovery writes straight into the record's containers, which ClearRecord empties
        // together with the flag.
        DiscoverCISSLogicalDevices(controllerPath, record->externalLogicalDevices,
                                   record->localLogicalDevices);
        record->logicalDevicesLoaded = true;
    }
    externalDevices = record->externalLogicalDevices;
    localDevices = record->localLogicalDevices;
}

void CachedVolumeList(const std::string& path, Common::list<std::string>& volumes) {
    _CACHE_STATE* record = EnabledCacheRecord(path);
    if (record == nullptr) {
        ListStorageVolumes(path, volumes);
        return;
    }
    // The flag, not the size of the list, tells whether the query ran, so an adapter without
    // volumes is remembered too.
    if (!record->volumesLoaded) {
        ListStorageVolumes(path, record->volumes);
        record->volumesLoaded = true;
    }
    volumes = record->volumes;
}

Common::list<std::string> GetVolumeList(const std::string& path) {
    Common::list<std::string> volumes;
    CachedVolumeList(path, volumes);
    return volumes;
}

Common::map<unsigned short, std::string>::iterator LogicalDeviceMap::GetLogicalDrive(
    const std::string& controllerPath, unsigned short number,
    Common::map<unsigned short, std::string>& localDevices) {
    auto found = localDevices.Find(number);
    if (found != localDevices.End()) {
        return found;
    }
    // The new node goes into the caller's map. If the number is still absent afterwards, the
    // second search gives End(), so callers must compare with it before using the position.
    MakeLogicalDriveNode(controllerPath, number, localDevices);
    return localDevices.Find(number);
}

bool ForwardCISSDeviceLookup(const std::string& controllerNodeAddress, unsigned short number,
                             unsigned short kind, Common::list<std::string>& list) {
    return LookupCISSDevice(controllerNodeAddress, number, kind, list);
}

} // namespace SysMod
} // namespace Interface
