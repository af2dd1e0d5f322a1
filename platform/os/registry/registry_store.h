// Internal to platform/os: the registry trees and the lock that guards them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/handle.h"
#include "platform/os/registry/registry.h"
#include "platform/os/registry/registry_sim.h"

namespace Platform {
namespace Os {

struct RegValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct RegKey {
    std::u16string name;
    bool isVolatile = false;
    DeleteRefusal refusal = DeleteRefusal::None;
    bool accessListReset = false;
    std::vector<RegValue> values;                           // in writing order
    std::map<std::u16string, std::unique_ptr<RegKey>> children; // by folded name

    RegValue* FindValue(const std::u16string& valueName);
};

// A handle from RegOpenKeyEx / RegCreateKeyEx / RegConnectRegistry. The key
// is found again by its path at each call, so a deleted key answers
// ERROR_KEY_DELETED.
class RegKeyHandle : public HandleObject {
public:
    std::string machine; // folded, "" for the local machine
    std::vector<std::u16string> path;
    REGSAM access = 0;
};

// Lock of every registry tree.
std::mutex& RegistryLock();
// The root of a machine's tree; null for an unknown remote machine. Lock held.
RegKey* MachineRoot(const std::string& machine);
// Resolves a handle to its machine, path and access (HKEY_LOCAL_MACHINE is the
// local root with all access). False for an unknown handle.
bool ResolveKeyHandle(HKEY key, std::string& machine, std::vector<std::u16string>& path,
                      REGSAM& access);
// Walks a path from a root; null when a key is missing. Lock held.
RegKey* WalkPath(RegKey* root, const std::vector<std::u16string>& path);
std::u16string FoldName(const std::u16string& name);
std::vector<std::u16string> SplitRegistryPath(const std::u16string& path);

} // namespace Os
} // namespace Platform
