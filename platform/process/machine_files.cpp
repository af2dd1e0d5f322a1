/*
 * Opens a log through OpenMachineFile and turns its failure details into errno and, for a
 * non-regular file, a noted write failure.
 */
#include "platform/process/machine_files.h"

#include "platform/process/write_failures.h"

#include <cerrno>

namespace Platform {

int OpenLogDescriptor(const std::string& path, int flags, mode_t mode) {
    int error = 0;
    std::string cause;
    const int descriptor = OpenMachineFile(path, flags, error, cause, mode);
    if (descriptor < 0) {
        if (!cause.empty()) {
            NoteWriteFailureCause(path, cause);
        }
        // `error` is 0 when a non-regular file was opened; EINVAL keeps errno from reading as
        // success.
        errno = error != 0 ? error : EINVAL;
    }
    return descriptor;
}

} // namespace Platform
