#include "platform/process/module_entry.h"

#include "platform/process/escaped_exceptions.h"
#include "platform/process/library_image.h"
#include "platform/process/load_settings.h"
#include "platform/process/machine_lock.h"

namespace Platform {

// Nothing may leave the constructor or the destructor: an exception there
// (a static object's, at load or unload) ends the process through
// std::terminate, with an exit status that says nothing of the run. Each
// step's failure is said on standard error instead and the next step runs.
ModuleEntry::ModuleEntry(DllEntryFunction entry, const void* addressInside)
    : entry_(entry), instance_(LibraryImage::LoadAddressOf(addressInside)) {
    try {
        ApplyLoadSettings();
    } catch (...) {
        WriteToStandardError(
            {"vaskflash: the settings at load could not be applied (", CurrentExceptionText(), ")\n"});
    }
    if (entry_ != nullptr) {
        try {
            entry_(instance_, DLL_PROCESS_ATTACH, nullptr);
        } catch (...) {
            WriteToStandardError({"vaskflash: the library's start failed (", CurrentExceptionText(), ")\n"});
        }
    }
}

ModuleEntry::~ModuleEntry() {
    if (entry_ != nullptr) {
        try {
            entry_(instance_, DLL_PROCESS_DETACH, nullptr);
        } catch (...) {
            WriteToStandardError({"vaskflash: the library's end failed (", CurrentExceptionText(), ")\n"});
        }
    }
    // Only a process that holds the machine (it took the lock for a run)
    // writes its files; the unload never takes the lock.
    try {
        SaveStateAtUnload();
    } catch (...) {
        // The state file was written at each change of a device: said so
        // only when it really holds them all.
        WriteToStandardError(
            {"vaskflash: the machine's state could not be saved at unload (", CurrentExceptionText(),
             StateFileHoldsEveryChange()
                 ? "); its state file was written as each device changed and holds every change, "
                   "so nothing the run reported is lost\n"
                 : "); changes made since its state file was last written are lost\n"});
    }
    try {
        ReleaseMachineLock();
    } catch (...) {
        // The kernel lets the lock go when the process ends.
        WriteToStandardError({"vaskflash: the machine lock could not be let go at unload (",
                              CurrentExceptionText(), "); it goes when the process ends\n"});
    }
}

} // namespace Platform
