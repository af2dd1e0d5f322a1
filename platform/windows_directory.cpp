/*
 * Derives the Windows directory by cutting the last component off the simulated system directory,
 * then copies it out or returns the needed size.
 */
#include "platform/windows_directory.h"

#include <cstring>
#include <string>

#include "platform/os/system_info.h"
#include "platform/os/wide_text.h"

namespace Platform {

unsigned GetWindowsDirectoryA(char* buffer, unsigned size) {
    std::string directory = NarrowText(Os::GetSystemFacts().systemDirectory);
    size_t slash = directory.find_last_of('\\');
    // "C:\Windows\System32" is cut at index 10 to "C:\Windows"; a last backslash at index 2
    // follows the drive colon, so that path stays whole.
    if (slash != std::string::npos && slash > 2) {
        directory.erase(slash);
    }
    if (buffer == nullptr || directory.size() + 1 > size) {
        return static_cast<unsigned>(directory.size() + 1);
    }
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return static_cast<unsigned>(directory.size());
}

} // namespace Platform
