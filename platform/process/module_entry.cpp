#include "platform/process/module_entry.h"

#include "platform/process/load_settings.h"
#include "platform/process/machine_lock.h"

#include <dlfcn.h>

namespace Platform {

namespace {

void* LoadAddressOf(const void* addressInside) {
    Dl_info info{};
    if (addressInside != nullptr && dladdr(addressInside, &info) != 0) {
        return info.dli_fbase;
    }
    return nullptr;
}

} // namespace

ModuleEntry::ModuleEntry(DllEntryFunction entry, const void* addressInside)
    : entry_(entry), instance_(LoadAddressOf(addressInside)) {
    ApplyLoadSettings();
    if (entry_ != nullptr) {
        entry_(instance_, DLL_PROCESS_ATTACH, nullptr);
    }
}

ModuleEntry::~ModuleEntry() {
    if (entry_ != nullptr) {
        entry_(instance_, DLL_PROCESS_DETACH, nullptr);
    }
    // Only a process that holds the machine (it took the lock for a run)
    // writes its files; the unload never takes the lock.
    SaveStateAtUnload();
    ReleaseMachineLock();
}

} // namespace Platform
