/*
 * Maps the path first and folds case after, so spellings that differ only in case once mapped
 * share a key.
 */
#include "platform/os/files/file_key.h"

#include "platform/os/wide_text.h"
#include "platform/path_map.h"

namespace Platform {
namespace Os {

std::string FileKey(const std::string& path) {
    return FoldText(MapWindowsPath(path));
}

} // namespace Os
} // namespace Platform
