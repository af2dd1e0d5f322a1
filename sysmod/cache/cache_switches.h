// The command cache's switches and queries. Path arguments are node address
// texts; each is normalised to its field 3 (the adapter's OS instance id), so
// every device below one adapter shares one record.
//
// Process-wide and unguarded: callers are serialised by the re-enumeration
// mutex (and the perform of the cache-settings operation).
#pragma once

#include <string>

namespace Interface {
namespace SysMod {

// Switching to a new value drops every record; switching off also turns the
// default per-device flag off. Returns the default flag.
bool CacheSetEnabled(bool on);
bool CacheGetEnabled();
// The flag newly created records take.
void CacheSetDefaultDeviceEnabled(bool on);
bool CacheGetDefaultDeviceEnabled();
// Changes an existing record's flag (switching off empties it first).
void CacheSetDeviceEnabled(const std::string& path, bool on);
bool CacheIsDeviceEnabled(const std::string& path);
bool CacheHasDevice(const std::string& path);
// A record holding at least one stored controller or SCSI response.
bool CacheHasEntries(const std::string& path);
// Empties the record when its flag is set.
void CacheInvalidateDevice(const std::string& path);
// Empties the record's stored responses and discovery results.
void CacheClearDevice(const std::string& path);
// Creates the record when absent.
void CacheAddDevice(const std::string& path);

// Back to the state at load (switch and flag off, no records, adapter lists
// not cached). For tests.
void CacheResetForTesting();

} // namespace SysMod
} // namespace Interface
