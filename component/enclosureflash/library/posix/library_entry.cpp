// The shared library's load hook: loading constructs the entry below, which
// applies the platform's settings at load and calls DllMain with process
// attach; unloading destroys it (process detach).
#include "component/enclosureflash/host_interface/exports.h"
#include "platform/process/module_entry.h"

namespace {

// Named so the linker keeps it; constructed when the library is loaded.
Platform::ModuleEntry libraryEntry(&DllMain, reinterpret_cast<const void*>(&libraryEntry));

} // namespace
