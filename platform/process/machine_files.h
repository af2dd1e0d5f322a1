// The machine's own files in the sandbox root: its lock, its state file and
// its request log (platform/process/machine_lock.h, load_settings.h). Each
// is a regular file or absent. Anything else at one of those names (a
// folder, a FIFO, a device, a socket, a symbolic link) is never opened
// through, read or written: a link could send a write (a truncation, as
// root) to a file elsewhere or create its target, and a FIFO or a device
// could block a read or never end it.
#pragma once

#include <string>

namespace Platform {

// What stands at `path` instead of a regular file, in words ("is a folder,
// not a regular file", "is a symbolic link, ...", "is a FIFO, ...", "is a
// device, ...", "is a socket, ..."); empty when it is a regular file or
// nothing is there. The entry itself is asked, never what a link names.
std::string MachineFileProblem(const std::string& path);

// Opens one of the machine's files with `flags` (O_RDONLY, or O_RDWR with
// O_CREAT to make it, 0644, when absent), never through a symbolic link and
// never waiting (a FIFO opens at once); the descriptor only when it is a
// regular file (close-on-exec, non-blocking). Else -1: `cause` the words
// above when something other than a regular file stands there, else empty;
// `error` the errno when the system refused (0 when it opened something
// other than a regular file).
int OpenMachineFile(const std::string& path, int flags, int& error, std::string& cause);

} // namespace Platform
