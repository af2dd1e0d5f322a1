// The host's own file system as the platform uses it (the sandbox's files,
// the logs, the machine's files, the reports): the few calls whose form
// differs between the systems, one definition of each per system
// (platform/posix/host_files.cpp, platform/windows/host_files.cpp). The C
// runtime's open, read, write, close, stat and unlink serve both as they
// are.
#pragma once

#include <ctime>
#include <string>

namespace Platform {
namespace HostFiles {

// Flags for open: the descriptor is not inherited by a program the process
// starts (O_CLOEXEC; _O_NOINHERIT), and (Windows) its bytes are not changed
// on their way (_O_BINARY; 0 on Linux, which never changes them).
extern const int kNoInherit;
extern const int kBinary;

// Whether the file system's names ignore case (Windows'): the entry a name
// matches is then found by listing its folder, never by opening it.
extern const bool kNamesIgnoreCase;

// Whether a path the platform maps is one of the host's own, used as given
// (platform/path_map.h): on Linux an absolute path ("/srv/a"); on Windows,
// whose host paths look like the system's own ("C:\..."), one inside the
// sandbox folder `sandboxRoot` or inside the library's own folder (its
// package beside it); every other drive path is the simulated system's, and
// maps into the sandbox.
bool IsHostPath(const std::string& path, const std::string& sandboxRoot);

// Whether an entry stands at the path, the entry itself asked (a link is
// not followed).
bool EntryExists(const std::string& path);
// Whether the entry at the path is a regular file, itself (not a link to
// one).
bool IsRegularFile(const std::string& path);
// The size of the regular file at the path (itself, not a link); false when
// none stands there.
bool RegularFileSize(const std::string& path, unsigned long long& size);
// Makes the folder (`mode`, less the process's mask, on Linux).
bool MakeFolder(const std::string& path, int mode = 0777);
// Whether the process runs with every right over the files (root): it may
// write a file its mode denies it.
bool Privileged();
// Puts `from` in the place of `to`, whole, in one step: a file already at
// `to` is replaced (on Linux the two names are exchanged and `from` then
// holds the old file, which the caller removes: `exchanged` says so). On
// Windows a file another program holds open is replaced once it is closed
// (the move is tried again for up to two seconds). False with errno set.
bool PutInPlace(const std::string& from, const std::string& to, bool& exchanged);
// Renames `from` to `to`, a file already at `to` replaced (std::rename's
// rule on Linux; Windows' own rename refuses). False with errno set.
bool RenameReplacing(const std::string& from, const std::string& to);
// The path made absolute and normal, its existing part with every link
// resolved to what it names (the rest kept as given), "/" separating: what
// the path reaches, to tell whether it lies inside a folder.
std::string ResolvedPath(const std::string& path);
// The calendar time as local time; false when it cannot be told.
bool LocalTime(std::time_t time, std::tm& local);

} // namespace HostFiles
} // namespace Platform
