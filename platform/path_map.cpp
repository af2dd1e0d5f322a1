/*
 * Maps Windows-style paths to host paths below a sandbox folder and runs file operations on the
 * result. MapWindowsPath gives each drive a folder named by its lower-case letter under the root,
 * and matches each name without regard to case against what is on disk. The open, rename, remove
 * and create functions all map first and then call the host. The root is shared state behind
 * RootLock and is worked out on first use unless SetSandboxRoot has set it. Mapping reads
 * directories, so the same path can map differently once files appear or vanish.
 */
#include "platform/path_map.h"

#include "platform/host_files.h"

#include "platform/types.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

std::mutex& RootLock() {
    static std::mutex lock;
    return lock;
}

// Read or change this only with RootLock held; an empty string means that no root has been chosen
// yet.
std::string& RootSetting() {
    static std::string root;
    return root;
}

std::string DefaultRoot() {
    const char* fromEnvironment = std::getenv("VASK_SANDBOX");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    char current[4096];
    if (::getcwd(current, sizeof(current)) == nullptr) {
        return "sandbox";
    }
    return std::string(current) + "/sandbox";
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::vector<std::string> SplitNames(const std::string& path, size_t from) {
    std::vector<std::string> names;
    std::string name;
    for (size_t i = from; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            if (!name.empty()) {
                names.push_back(name);
                name.clear();
            }
        } else {
            name += path[i];
        }
    }
    if (!name.empty()) {
        names.push_back(name);
    }
    return names;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast matters because std::tolower is undefined for negative values, which bytes
        // above 0x7F have where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The entry of `folder` that `name` names: the exact name when it exists,
// else the first entry (in byte order) equal to it without case, else `name`.
std::string MatchEntry(const std::string& folder, const std::string& name) {
    std::string exact = folder.empty() ? name : folder + "/" + name;
    // On hosts that ignore case, an existence test would also succeed for another spelling, so
    // there the listing decides.
    if (!HostFiles::kNamesIgnoreCase && HostFiles::EntryExists(exact)) {
        return name;
    }
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) {
        // A folder that is missing or unreadable leaves the name as given, so paths to things not
        // yet created still map.
        return name;
    }
    std::vector<std::string> matches;
    bool exactListed = false;
    while (dirent* entry = ::readdir(listing)) {
        std::string candidate = entry->d_name;
        exactListed = exactListed || candidate == name;
        if (candidate != "." && candidate != ".." && EqualNoCase(candidate, name)) {
            matches.push_back(candidate);
        }
    }
    ::closedir(listing);
    if (exactListed) {
        return name;
    }
    if (matches.empty()) {
        return name;
    }
    // Directory order is unspecified, so sorting makes the choice repeatable: for readme with
    // README and Readme present, README wins.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

// Joins `names` below `base`, resolving "." and ".." within `base` and
// matching each name against what exists.
std::string ResolveBelow(const std::string& base, const std::vector<std::string>& names) {
    std::vector<std::string> resolved;
    for (const std::string& name : names) {
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // A ".." with nothing left to remove is dropped, so a\..\..\b resolves to b directly
            // under base.
            if (!resolved.empty()) {
                resolved.pop_back();
            }
            continue;
        }
        // Rebuilt from the names already matched, so each lookup happens in the folder as it is
        // really spelled on disk.
        std::string folder = base;
        for (const std::string& part : resolved) {
            folder += "/" + part;
        }
        resolved.push_back(MatchEntry(folder, name));
    }
    std::string result = base;
    for (const std::string& part : resolved) {
        result += "/" + part;
    }
    return result;
}

} // namespace

void SetSandboxRoot(const std::string& hostFolder) {
    std::lock_guard<std::mutex> hold(RootLock());
    RootSetting() = hostFolder;
    // Trailing slashes go because callers append "/" themselves, but a lone "/" is kept: /tmp/x//
    // becomes /tmp/x.
    while (RootSetting().size() > 1 && RootSetting().back() == '/') {
        RootSetting().pop_back();
    }
}

std::string GetSandboxRoot() {
    std::lock_guard<std::mutex> hold(RootLock());
    // The default is stored once found, so later changes of the environment or current directory
    // have no effect. Setting an empty root makes the next call work it out again.
    if (RootSetting().empty()) {
        RootSetting() = DefaultRoot();
    }
    return RootSetting();
}

std::string MapWindowsPath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    if (HostFiles::IsHostPath(path, GetSandboxRoot())) {
        return path;
    }
    bool hasDrive =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (hasDrive || IsSeparator(path[0])) {
        // A path with a leading separator but no drive goes to c. For D:\Data the result is the
        // root plus /d/Data, unless an entry in another case matches. C:Data counts from the top
        // of the drive, like C:\Data.
        char drive =
            hasDrive ? static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))) : 'c';
        std::string driveFolder = GetSandboxRoot() + "/" + std::string(1, drive);
        return ResolveBelow(driveFolder, SplitNames(path, hasDrive ? 2 : 0));
    }
    // Relative: stays relative to the current directory; ".." keeps its host meaning.
    std::vector<std::string> names = SplitNames(path, 0);
    std::string folder;
    for (const std::string& name : names) {
        // An empty folder makes MatchEntry search the current directory for the first name.
        std::string part = (name == "." || name == "..") ? name : MatchEntry(folder, name);
        folder = folder.empty() ? part : folder + "/" + part;
    }
    return folder;
}

FILE* OpenMappedFile(const std::string& path, const char* mode) {
    std::string host = MapWindowsPath(path);
    if (host.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Bytes as written on every system: a Windows stream opened without "b"
    // would turn each "\n" into "\r\n".
    std::string binary = mode != nullptr ? mode : "r";
    // Turns "w" into "wb" and "r+" into "r+b"; a null mode opens for reading.
    if (binary.find('b') == std::string::npos) {
        binary += 'b';
    }
    return std::fopen(host.c_str(), binary.c_str());
}

bool RenameMappedFile(const std::string& from, const std::string& to) {
    std::string hostFrom = MapWindowsPath(from);
    // The target is matched as well, so renaming to log.txt when only LOG.txt exists replaces
    // LOG.txt.
    std::string hostTo = MapWindowsPath(to);
    if (hostFrom.empty() || hostTo.empty()) {
        errno = ENOENT;
        return false;
    }
    return HostFiles::RenameReplacing(hostFrom, hostTo);
}

bool RemoveMappedFile(const std::string& path) {
    std::string host = MapWindowsPath(path);
    if (host.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::unlink(host.c_str()) == 0; // a file, never a folder
}

bool CreateMappedDirectory(const std::string& path) {
    std::string host = MapWindowsPath(path);
    if (!host.empty() && HostFiles::MakeFolder(host)) {
        return true;
    }
    // An errno other than EEXIST is reported as ERROR_PATH_NOT_FOUND, so a refused permission
    // looks the same as a missing parent.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
    return false;
}

} // namespace Platform
