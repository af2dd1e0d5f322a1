// Files that are regular files or absent: the machine's own files in the
// sandbox root (its lock, its state file and its request log,
// platform/process/machine_lock.h, load_settings.h) and the two logs of a
// run (the component log, platform/crt/append_file.h, and the library's
// debug log, platform/process/process.h). Anything else at one of those
// names (a folder, a FIFO, a device, a socket, a symbolic link) is never
// opened through, read or written: a link could send a write (a
// truncation, as root) to a file elsewhere or create its target, and a FIFO
// or a device could block a read or a write, or never end it.
#pragma once

#include <string>
#include <sys/types.h>

namespace Platform {

// What stands at `path` instead of a regular file, in words ("is a folder,
// not a regular file", "is a symbolic link, ...", "is a FIFO, ...", "is a
// device, ...", "is a socket, ..."); empty when it is a regular file or
// nothing is there. The entry itself is asked, never what a link names.
std::string MachineFileProblem(const std::string& path);

// Opens one of those files with `flags` (O_RDONLY, or O_RDWR or O_WRONLY
// with O_CREAT to make it, with `mode`, when absent; never O_TRUNC: a file
// is emptied only once it is known to be a regular file), never through a
// symbolic link and never waiting (a FIFO opens at once); the descriptor
// only when it is a regular file (close-on-exec, non-blocking). Else -1:
// `cause` the words above when something other than a regular file stands
// there, else empty; `error` the errno when the system refused (0 when it
// opened something other than a regular file).
int OpenMachineFile(const std::string& path, int flags, int& error, std::string& cause, mode_t mode = 0644);

// Opens one of the two logs to write it, as OpenMachineFile does; when
// something other than a regular file stands there, the path is told as a
// file that lost a write (platform/process/write_failures.h): its lines are
// dropped. -1 with errno set when it does not open.
int OpenLogDescriptor(const std::string& path, int flags, mode_t mode);

} // namespace Platform
