/*
 * Opens the engine's files by handing path and mode unchanged to the platform.
 */
#include "component/enclosureflash/engine_files.h"

#include "platform/process.h"

FILE* OpenEngineFile(const std::string& path, const char* mode) {
    return Platform::OpenFile(path, mode);
}
