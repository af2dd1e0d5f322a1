// The command cache's process-wide state (internal to sysmod/cache/).
#pragma once

#include "foundation/list.h"
#include "foundation/map.h"
#include "platform/types.h"
#include "sysmod/discovery/device_map.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Interface {
namespace SysMod {

struct _BMIC_READ_CACHE {
    std::string replyData;
    std::string senseData;
    std::uint32_t transferSize = 0;
    std::uint16_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::uint32_t receivedLength = 0; // the data bytes the device returned
};

// 'S', the 8 protocol-address bytes, the CDB (16 bytes, allocation length
// zeroed), and the whole protocol address text, so that devices whose
// address form has no address bytes ("BMIC:", a bare "CISS:") keep their
// own entries.
struct _SCSI_KEY {
    Platform::BYTE bytes[25] = {};
    std::string protocolAddress;

    bool operator<(const _SCSI_KEY& other) const {
        int order = std::memcmp(bytes, other.bytes, sizeof(bytes));
        if (order != 0) {
            return order < 0;
        }
        return protocolAddress < other.protocolAddress;
    }
    bool operator==(const _SCSI_KEY& other) const {
        return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0 &&
               protocolAddress == other.protocolAddress;
    }
};

struct _SCSI_READ_CACHE {
    std::string replyData;
    std::string senseData;
    std::uint16_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::uint32_t receivedLength = 0; // the data bytes the device returned
};

struct _CACHE_STATE {
    bool perDeviceEnabled = false;
    Common::map<unsigned long long, _BMIC_READ_CACHE> bmicReads;
    Common::map<_SCSI_KEY, _SCSI_READ_CACHE> scsiReads;
    bool deviceMapLoaded = false;
    DeviceKindMap deviceMap;
    bool logicalDevicesLoaded = false;
    Common::list<std::string> externalLogicalDevices;
    Common::map<unsigned short, std::string> localLogicalDevices;
    bool volumesLoaded = false;
    Common::list<std::string> volumes;
};

struct CacheStore {
    bool enabled = false;
    bool defaultDeviceEnabled = false;
    Common::map<std::string, _CACHE_STATE> paths;
    bool adapterListsCached = false;
    Common::list<std::string> arrayControllers;
    Common::list<std::string> csmiAdapters;
    Common::list<std::string> nvmeDevices;
    Common::list<std::string> otherAdapters;
};

CacheStore& TheCacheStore();

// The record of a node's normalised path, or null.
_CACHE_STATE* FindCacheRecord(const std::string& nodeAddress);
// The record when the switch is on and the record's flag is set, or null.
_CACHE_STATE* EnabledCacheRecord(const std::string& nodeAddress);

} // namespace SysMod
} // namespace Interface
