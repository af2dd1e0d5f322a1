// The DLL's load hook. The system's loader calls DllMain itself, after the
// library's static objects are constructed at attach and before they are
// destroyed at detach: the entry below applies the platform's settings at
// load and saves the machine's state at unload, and calls no entry of its own.
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/process/module_entry.h"

namespace {

Platform::ModuleEntry libraryEntry(nullptr, reinterpret_cast<const void*>(&libraryEntry));

} // namespace
