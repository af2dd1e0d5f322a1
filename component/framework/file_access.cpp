/*
 * Narrows the wide path and opens it through the platform's path mapping, passing mode unchanged.
 */
#include "component/framework/file_access.h"

#include "platform/os/wide_text.h"
#include "platform/path_map.h"

namespace Framework {

FILE* OpenComponentFile(const std::u16string& path, const char* mode) {
    return Platform::OpenMappedFile(Platform::NarrowText(path), mode);
}

} // namespace Framework
