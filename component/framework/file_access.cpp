#include "component/framework/file_access.h"

#include "platform/os/wide_text.h"
#include "platform/process.h"

namespace Framework {

FILE* OpenComponentFile(const std::u16string& path, const char* mode) {
    return Platform::OpenFile(Platform::NarrowText(path), mode);
}

} // namespace Framework
