/*
 * Finds the path of the running program or of the image holding an address through LibraryImage,
 * and opens logs as C streams by wrapping a descriptor in a FILE.
 */
#include "platform/process/process.h"

#include "platform/crt/file_stream.h"
#include "platform/process/library_image.h"
#include "platform/process/machine_files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

std::string GetModuleFileNameA() {
    return LibraryImage::ProgramPath();
}

std::string GetModuleFileNameOf(const void* addressInside) {
    return LibraryImage::PathOf(addressInside);
}

FILE* OpenLogFile(const std::string& path, bool append) {
    const int descriptor = OpenLogDescriptor(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    FILE* file = nullptr;
    // Emptied here and not by O_TRUNC at the open, so nothing is cut before OpenLogDescriptor has
    // accepted the file; fdopen with "wb" does not truncate.
    if ((append || ::ftruncate(descriptor, 0) == 0) &&
        (file = ::fdopen(descriptor, append ? "ab" : "wb")) != nullptr) {
        Crt::RememberStreamPath(file, path); // a lost write is told under it
        return file;
    }
    // close may change errno, so the failed step's value is kept for the caller.
    const int failed = errno;
    ::close(descriptor);
    errno = failed;
    return nullptr;
}

} // namespace Platform
