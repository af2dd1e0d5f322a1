// File changes of the simulated OS: copy, delete, move, changes deferred to
// the next restart, temporary names, folder creation and attributes. Every
// path goes through the platform's one Windows-path mapping; a change whose
// path maps outside the sandbox folder fails with ERROR_ACCESS_DENIED, so
// nothing the system installs can land on the host. Tests script an error
// per path (a file in use, a locked one, ...).
#pragma once

#include <string>
#include <vector>

#include "platform/os/files/files.h"
#include "platform/os/wide_text.h"
#include "platform/types.h"

namespace Platform {

constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_USER_MAPPED_FILE = 1224;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x01;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x04;

// The host path of a Windows path; in a host path a "\\" separates too (a
// folder of the current directory joined with a Windows name).
std::string MapOsPath(const std::u16string& path);
// A relative name joined to the current directory with "\\"; a path with a
// drive, a leading separator or a host path stays as it is.
std::u16string GetFullPathName(const std::u16string& path);

// Copies a file; with failIfExists an existing target gives ERROR_FILE_EXISTS.
BOOL CopyFileW(const WCHAR* existing, const WCHAR* target, BOOL failIfExists);
BOOL DeleteFileW(const WCHAR* path);
// Renames a file; an existing target gives ERROR_ALREADY_EXISTS.
BOOL MoveFileW(const WCHAR* existing, const WCHAR* target);
// With MOVEFILE_DELAY_UNTIL_REBOOT nothing moves now: the operation is
// recorded for the next restart (a null target: a deletion).
BOOL MoveFileExW(const WCHAR* existing, const WCHAR* target, DWORD flags);
// One folder; its parent must exist (ERROR_PATH_NOT_FOUND), an existing one
// gives ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(const WCHAR* path, void* security);
// FILE_ATTRIBUTE_READONLY makes the host file read-only; anything else
// clears it.
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);

// The runtime's temporary name: directory + "\\" + prefix + a number, a name
// that does not exist yet; empty when the directory does not exist.
std::u16string TemporaryFileName(const std::u16string& directory, const std::u16string& prefix);

namespace Os {

// Every change of this Windows path (as copy target, deleted file, either
// side of a move, created folder, attribute change) fails with `error`.
void SetPathError(const std::string& windowsPath, DWORD error);

struct RestartOperation {
    std::u16string source;
    std::u16string target; // empty: the source is deleted
    DWORD flags = 0;
};
// The operations recorded for the next restart, in order.
std::vector<RestartOperation> RestartOperations();

void ResetFileOperations();

} // namespace Os
} // namespace Platform
