// The one mapping from Windows paths to host paths. Every file the system
// opens, creates, lists or deletes by a Windows name goes through it, so that
// nothing lands outside the sandbox folder that stands for the drives.
//
//   "X:\a\b"     -> <sandbox>/x/a/b
//   "\a\b"       -> <sandbox>/c/a/b        (a single leading separator: the system drive)
//   "a\b"        -> a/b                    (relative to the current directory)
//   "/srv/a"     -> /srv/a                 (a host path, used as given)
//
// On Windows a host path looks like the system's own: one inside the sandbox
// folder is used as given, and every other drive path maps into the
// sandbox (platform/host_files.h, IsHostPath).
//
// "\" and "/" both separate and a run of them counts as one. Each name
// matches an existing entry without regard to case ("C:\VLMSYSTEM" is the
// folder "c/vlmsystem" when that exists). ".." never leaves the drive folder.
#pragma once

#include <cstdio>
#include <string>

namespace Platform {

// The host folder that stands for the drives. Each test sets its own; the
// default is $VASK_SANDBOX when set, else "sandbox" below the directory that
// was current at the first use.
void SetSandboxRoot(const std::string& hostFolder);
std::string GetSandboxRoot();

// The host path a Windows, relative or host path names.
std::string MapWindowsPath(const std::string& path);

// fopen through the mapping, always binary (the bytes as written on every
// system); null on failure (errno as fopen leaves it).
FILE* OpenMappedFile(const std::string& path, const char* mode);

// rename and remove (a file, never a folder) through the mapping (a rename
// replaces the file of the new name); false, with errno set, when the
// system refuses.
bool RenameMappedFile(const std::string& from, const std::string& to);
bool RemoveMappedFile(const std::string& path);

// Creates one folder through the mapping (its parent must exist). False, with
// the last error ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND, when it does not.
bool CreateMappedDirectory(const std::string& path);

} // namespace Platform
