// The entry point of a loadable library, called the Windows way: with
// DLL_PROCESS_ATTACH when the library is loaded into the process and with
// DLL_PROCESS_DETACH when it is unloaded.
//
// A shared library holds one static ModuleEntry naming its entry function:
// loading the library constructs it (after the platform's settings at load
// have been applied, platform/process/load_settings.h), unloading destroys it.
#pragma once

#include "platform/types.h"

namespace Platform {

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

typedef BOOL (*DllEntryFunction)(void* instance, DWORD reason, void* reserved);

class ModuleEntry {
public:
    // Applies the settings at load, then calls entry(instance, attach, null);
    // the instance is the library's load address (any address inside it).
    // Neither it nor the destructor lets an exception out: a step that
    // throws is said on standard error (platform/process/escaped_exceptions.h)
    // and the next one runs.
    ModuleEntry(DllEntryFunction entry, const void* addressInside);
    // Calls entry(instance, detach, null), saves the machine's state when this
    // process holds the machine lock (platform/process/machine_lock.h; it
    // took it for a run), then lets the lock go. A process that does not
    // hold it writes nothing and does not take it here. On a real unload the
    // library's threads have ended before, and its kept objects are released
    // after (platform/process/process_objects.h).
    ~ModuleEntry();
    ModuleEntry(const ModuleEntry&) = delete;
    ModuleEntry& operator=(const ModuleEntry&) = delete;

private:
    DllEntryFunction entry_;
    void* instance_;
};

} // namespace Platform
