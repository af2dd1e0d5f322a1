/*
 * Owns the cache's store and decides for each controller or SCSI request whether a stored response
 * can answer it. A request first needs an enabled record; a request that is not data-in then
 * empties that record and is sent, while a data-in request goes through ReadThroughStore, which
 * either copies a stored response out or sends the request and keeps the response. The switch
 * functions create, empty and drop the same records, which also hold the discovery results. The
 * Forward functions hand their requests to the senders without reading or changing the store.
 */
#include "sysmod/cache/command_cache.h"

#include "platform/process/process_objects.h"
#include "sysmod/cache/cache_store.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/node_address.h"
#include "sysmod/senders.h"

#include <algorithm>
#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

constexpr std::uint16_t COMMAND_STATUS_SHORT_HIT = 3;
// The CDB follows the tag in byte 0 and the address in bytes 1 to 8. With 16 CDB bytes the key
// ends at 9 + 16 = 25, the size of the array in _SCSI_KEY.
constexpr std::size_t SCSI_KEY_CDB = 9;
constexpr std::size_t MAX_KEY_CDB = 16;

// The explicit length keeps zero bytes inside the data. A null buffer gives an empty string, so an
// entry stored from one does not fit a later request that asks for data.
std::string Bytes(const void* data, Platform::DWORD length) {
    if (data == nullptr || length == 0) {
        return std::string();
    }
    return std::string(static_cast<const char*>(data), length);
}

// Resets each loaded flag with its data, so that the cached queries discover again instead of
// returning emptied lists. The record stays in the map and keeps its per-device flag.
void ClearRecord(_CACHE_STATE& record) {
    record.bmicReads.Clear();
    record.scsiReads.Clear();
    record.deviceMapLoaded = false;
    record.deviceMap.Clear();
    record.logicalDevicesLoaded = false;
    record.externalLogicalDevices.Clear();
    record.localLogicalDevices.Clear();
    record.volumesLoaded = false;
    record.volumes.Clear();
}

_SCSI_KEY MakeSCSIKey(const std::string& nodeAddress, const TransportRequest& request) {
    _SCSI_KEY key;
    key.bytes[0] = 0x53;
    GetProtocolAddressBytes(nodeAddress, key.bytes + 1);
    std::size_t length = request.cdbLength;
    if (request.cdb != nullptr && length > 0) {
        // The copy is not bounded here: cdbLength must be at most 16, which CachedSCSIRead checks.
        // Key bytes beyond a shorter CDB stay zero from the initialiser, so equal commands compare
        // equal over the full array.
        std::memcpy(key.bytes + SCSI_KEY_CDB, request.cdb, length);
    }
    Platform::BYTE* cdb = key.bytes + SCSI_KEY_CDB;
    // With the length bytes zeroed, the same query with different buffer sizes shares one entry,
    // and ReadThroughStore compares the sizes instead. Two 6-byte CDBs that differ only in byte 4,
    // say 0x24 and 0x60, get the same key. A CDB of another length is compared whole.
    switch (length) {
    case 6:
        cdb[4] = 0;
        break;
    case 10:
        cdb[7] = cdb[8] = 0;
        break;
    case 12:
        std::memset(cdb + 6, 0, 4);
        break;
    case 16:
        std::memset(cdb + 10, 0, 4);
        break;
    default:
        break;
    }
    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    key.protocolAddress = fields[NODE_FIELD_PROTOCOL_ADDRESS];
    return key;
}

unsigned long long MakeBMICKey(const TransportRequest& request) {
    // The opcode takes the lowest bits, the parameter starts at bit 8 and the unit at bit 40, so a
    // parameter of up to 32 bits stays clear of the unit. The casts widen before shifting. With
    // unitHigh 1, unitLow 2, parameter 3 and opcode 0x10 the key is 0x1020000000310.
    unsigned long long unit = (static_cast<unsigned long long>(request.unitHigh) << 8) | request.unitLow;
    return (unit << 40) + (static_cast<unsigned long long>(request.parameter) << 8) + request.opcode;
}

// A stored response answers the request: its data (cut to the request's data
// length) and, when the lengths are equal, its sense and statuses; a longer
// stored reply answers with command status 3, SCSI status 0 and no sense.
template <class Entry>
void Answer(const Entry& entry, TransportRequest& request) {
    // The copies here rely on the checks in ReadThroughStore: the stored reply is at least
    // dataLength long and the stored sense exactly senseLength.
    if (request.dataLength > 0 && request.data != nullptr) {
        std::memcpy(request.data, entry.replyData.data(), request.dataLength);
    }
    // Suppose 96 bytes were stored, of which the device returned 80. A request for 96 reports 80
    // with the stored statuses; a request for 36 reports 36 and takes the branch for a longer
    // stored reply.
    request.receivedLength = std::min<Platform::DWORD>(entry.receivedLength, request.dataLength);
    if (entry.replyData.size() == request.dataLength) {
        if (request.senseLength > 0 && request.sense != nullptr) {
            std::memcpy(request.sense, entry.senseData.data(), request.senseLength);
        }
        request.scsiStatus = static_cast<Platform::BYTE>(entry.scsiStatus);
        request.commandStatus = entry.commandStatus;
    } else {
        if (request.senseLength > 0 && request.sense != nullptr) {
            std::memset(request.sense, 0, request.senseLength);
        }
        request.scsiStatus = 0;
        request.commandStatus = COMMAND_STATUS_SHORT_HIT;
    }
}

} // namespace

CacheStore& TheCacheStore() {
    // The pointer is set once, on the first call, so every caller works on the same store.
    static CacheStore* store = Platform::MakeProcessObject<CacheStore>();
    return *store;
}

_CACHE_STATE* FindCacheRecord(const std::string& nodeAddress) {
    CacheStore& store = TheCacheStore();
    auto found = store.paths.Find(NormalizeNodePath(nodeAddress));
    // The pointer leads into the map, so it must not be kept across a call that replaces the map,
    // such as CacheSetEnabled with a new value.
    return found == store.paths.End() ? nullptr : &found->second;
}

_CACHE_STATE* EnabledCacheRecord(const std::string& nodeAddress) {
    if (!TheCacheStore().enabled) {
        return nullptr;
    }
    _CACHE_STATE* record = FindCacheRecord(nodeAddress);
    return record != nullptr && record->perDeviceEnabled ? record : nullptr;
}

// ------------------------------------------------------------ switches

bool CacheSetEnabled(bool on) {
    CacheStore& store = TheCacheStore();
    // Setting the value it already has keeps the records. The adapter lists survive a change,
    // since they are not part of the map.
    if (on != store.enabled) {
        store.paths = Common::map<std::string, _CACHE_STATE>();
    }
    store.enabled = on;
    // After switching off and on again, the default flag has to be set anew before records are
    // created, or they start disabled.
    if (!on) {
        store.defaultDeviceEnabled = false;
    }
    return store.defaultDeviceEnabled;
}

bool CacheGetEnabled() {
    return TheCacheStore().enabled;
}

void CacheSetDefaultDeviceEnabled(bool on) {
    // Existing records keep their own flag; CacheSetDeviceEnabled changes those.
    TheCacheStore().defaultDeviceEnabled = on;
}

bool CacheGetDefaultDeviceEnabled() {
    return TheCacheStore().defaultDeviceEnabled;
}

void CacheSetDeviceEnabled(const std::string& path, bool on) {
    _CACHE_STATE* record = FindCacheRecord(path);
    if (record == nullptr || record->perDeviceEnabled == on) {
        return;
    }
    if (!on) {
        // While a record is disabled, writes to its adapter do not empty it. Dropping the contents
        // now keeps a later enable from answering with data older than those writes.
        ClearRecord(*record);
    }
    record->perDeviceEnabled = on;
}

bool CacheIsDeviceEnabled(const std::string& path) {
    _CACHE_STATE* record = FindCacheRecord(path);
    // Looks at the record's flag alone: it can be true while the process-wide switch is off,
    // because CacheAddDevice does not check the switch.
    return record != nullptr && record->perDeviceEnabled;
}

bool CacheHasDevice(const std::string& path) {
    return FindCacheRecord(path) != nullptr;
}

bool CacheHasEntries(const std::string& path) {
    _CACHE_STATE* record = FindCacheRecord(path);
    // Discovery results do not count: a record that holds just a device map or a volume list gives
    // false.
    return record != nullptr && (!record->bmicReads.empty() || !record->scsiReads.empty());
}

void CacheInvalidateDevice(const std::string& path) {
    _CACHE_STATE* record = FindCacheRecord(path);
    if (record != nullptr && record->perDeviceEnabled) {
        ClearRecord(*record);
    }
}

void CacheClearDevice(const std::string& path) {
    _CACHE_STATE* record = FindCacheRecord(path);
    if (record != nullptr) {
        ClearRecord(*record);
    }
}

void CacheAddDevice(const std::string& path) {
    CacheStore& store = TheCacheStore();
    std::string key = NormalizeNodePath(path);
    if (store.paths.FindReadOnly(key) == store.paths.End()) {
        _CACHE_STATE record;
        record.perDeviceEnabled = store.defaultDeviceEnabled;
        store.paths.Insert(key, record);
    }
}

void CacheResetForTesting() {
    // Assigns into the existing object, so references to the store stay valid while pointers to
    // its records do not.
    TheCacheStore() = CacheStore();
}

// ------------------------------------------------------- request entries

namespace {

// Only controller reads carry a transfer-size override; it must match too.
bool SameTransfer(const _BMIC_READ_CACHE& entry, const TransportRequest& request) {
    return entry.transferSize == request.transferSize;
}
// SCSI entries have no transfer size to compare. The overload pairs let ReadThroughStore serve
// both entry types.
bool SameTransfer(const _SCSI_READ_CACHE&, const TransportRequest&) {
    return true;
}
void KeepTransfer(_BMIC_READ_CACHE& entry, const TransportRequest& request) {
    entry.transferSize = request.transferSize;
}
void KeepTransfer(_SCSI_READ_CACHE&, const TransportRequest&) {}

typedef bool (*Sender)(const std::string&, TransportRequest&);

// A read of an enabled record: answered from the stored entry when it
// fits, else sent and, unless it failed or no-store is set, stored.
template <class Key, class Entry>
bool ReadThroughStore(Common::map<Key, Entry>& reads, const Key& key, const std::string& path,
                      TransportRequest& request, bool noStore, Sender send) {
    auto found = reads.Find(key);
    if (found != reads.End()) {
        const Entry& entry = found->second;
        // Data may be longer than asked for, but the sense length must be equal. With 96 data and
        // 32 sense bytes stored, a request for 36 and 32 is a hit; 128 and 32, or 96 and 18, is
        // sent to the device.
        if (entry.replyData.size() >= request.dataLength &&
            entry.senseData.size() == request.senseLength && SameTransfer(entry, request)) {
            Answer(entry, request);
            return true;
        }
    }
    // Stored over the lengths the command gave (the senders may lower them to
    // what the device returned), so that a repeat of the command matches.
    Platform::DWORD dataLength = request.dataLength;
    Platform::DWORD senseLength = request.senseLength;
    bool result = send(path, request);
    // noStore stops only the storing; the lookup above has already run and may have answered.
    // Bypass, tested by the callers, skips both.
    if (!result || noStore) {
        return result;
    }
    Entry entry;
    entry.replyData = Bytes(request.data, dataLength);
    entry.senseData = Bytes(request.sense, senseLength);
    KeepTransfer(entry, request);
    // A send that returned true is stored with whatever statuses came back, so an error answer is
    // repeated on a hit of equal length as well.
    entry.scsiStatus = request.scsiStatus;
    entry.commandStatus = request.commandStatus;
    // Kept separately because replyData spans the whole requested buffer, including bytes the
    // device did not fill.
    entry.receivedLength = request.receivedLength;
    reads.Insert(key, entry);
    return true;
}

} // namespace

bool CachedBMICRead(const std::string& path, TransportRequest& request, bool bypass,
                    bool noStore) {
    _CACHE_STATE* record = EnabledCacheRecord(path);
    if (record == nullptr) {
        return SendBMICRequest(path, request);
    }
    // Tested before bypass, so a write that bypasses the cache still empties the record. That
    // happens before the send and whether or not the send succeeds.
    if (request.direction != DIRECTION_IN) {
        ClearRecord(*record); // not a read: what was stored may be stale
        return SendBMICRequest(path, request);
    }
    if (bypass) {
        return SendBMICRequest(path, request);
    }
    return ReadThroughStore(record->bmicReads, MakeBMICKey(request), path, request, noStore,
                            &SendBMICRequest);
}

bool CachedSCSIRead(const std::string& path, TransportRequest& request, bool bypass,
                    bool noStore) {
    _CACHE_STATE* record = EnabledCacheRecord(path);
    if (record == nullptr) {
        return SendSCSIRequest(path, request);
    }
    if (request.direction != DIRECTION_IN) {
        // Empties the whole record, so a SCSI write also drops the adapter's stored controller
        // reads, device map, logical devices and volumes.
        ClearRecord(*record);
        return SendSCSIRequest(path, request);
    }
    // A longer CDB does not fit the key, so such a command is sent without a lookup and its
    // response is not stored.
    if (bypass || request.cdbLength > MAX_KEY_CDB) {
        return SendSCSIRequest(path, request);
    }
    return ReadThroughStore(record->scsiReads, MakeSCSIKey(path, request), path, request, noStore,
                            &SendSCSIRequest);
}

bool ForwardATARequest(const std::string& path, ATARequest& request, bool /*bypass*/,
                       bool /*noStore*/) {
    return SendATARequest(path, request);
}

bool ForwardCSMIRequest(const std::string& path, const Platform::BYTE* payload) {
    if (payload == nullptr) {
        return false; // no code to send: neither a pause nor a resume
    }
    // Only the code byte is passed on; the rest of the payload is not read.
    return SendCSMIRequest(path, payload[0]);
}

bool ForwardNVMERequest(const std::string& path, NVMERequest& request) {
    return SendNVMERequest(path, request);
}

bool ForwardSMPRequest(const std::string& path, SMPRequest& request) {
    return SendSMPRequest(path, request);
}

bool ForwardLogicalIORequest(const std::string& path, LogicalIORequest& request) {
    return SendLogicalIORequest(path, request);
}

bool ForwardRescanBus(const std::string& path) {
    return SendRescanBusRequest(path);
}

} // namespace SysMod
} // namespace Interface
