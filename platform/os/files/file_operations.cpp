/*
 * Carries out Windows-style file calls on host files and refuses changes outside the sandbox root.
 * A changing call resolves its paths to absolute host paths, asks CheckChange, looks at what
 * source and target are, and only then acts; a refusal goes through Fail, which sets the last
 * error and returns 0. Scripted path errors, moves put off until restart and the temporary-name
 * counter share one locked state, which ResetFileOperations empties.
 */
#include "platform/os/files/file_operations.h"

#include "platform/host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_map.h"

namespace Platform {

namespace {

namespace fs = std::filesystem;

struct OperationState {
    std::mutex lock;
    // Looked up by exact text, so SetPathError must resolve its path the same way HostPathOf does.
    std::map<std::string, DWORD> pathErrors; // by absolute host path
    std::vector<Os::RestartOperation> restart;
    unsigned nextTemporary = 1;
};

OperationState& State() {
    static OperationState state;
    return state;
}

// Absolute, normalised host path (symbolic links of existing parts resolved).
std::string Resolve(const std::string& hostPath) {
    return HostFiles::ResolvedPath(hostPath);
}

std::string HostPathOf(const WCHAR* path) {
    return Resolve(MapOsPath(WideFrom(path)));
}

bool InsideSandbox(const std::string& hostPath) {
    std::string root = Resolve(GetSandboxRoot());
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // The slash after the root is required: with root "/box", "/box2/a" is outside although it
    // begins alike. The root itself does not count as inside, so it can be neither moved nor
    // deleted.
    return hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
           hostPath[root.size()] == '/';
}

// 0 when the path may be changed, else the error to answer.
DWORD CheckChange(const std::string& hostPath) {
    // Comes before the scripted errors, so a script cannot open a path outside the sandbox.
    if (!InsideSandbox(hostPath)) {
        return ERROR_ACCESS_DENIED;
    }
    std::lock_guard<std::mutex> guard(State().lock);
    auto found = State().pathErrors.find(hostPath);
    // An error scripted as 0 acts like none.
    return found == State().pathErrors.end() ? 0 : found->second;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

enum class Kind { Missing, File, Folder };

Kind KindOf(const std::string& hostPath) {
    struct stat info;
    // stat follows links, so a link to nothing is Missing. Whatever exists and is no folder counts
    // as File.
    if (::stat(hostPath.c_str(), &info) != 0) {
        return Kind::Missing;
    }
    return S_ISDIR(info.st_mode) ? Kind::Folder : Kind::File;
}

constexpr std::size_t kCopyBlockSize = 64 * 1024;

bool CopyBytes(const std::string& from, const std::string& to) {
    // On the heap: the caller's stack may be small ("ulimit -s"). Taken
    // before the target is opened, so want of memory leaves it as it was.
    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlockSize]);
    if (block == nullptr) {
        return false;
    }
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    bool good = true;
    std::size_t count;
    while ((count = std::fread(block.get(), 1, kCopyBlockSize, in)) > 0) {
        if (std::fwrite(block.get(), 1, count, out) != count) {
            good = false;
            break;
        }
    }
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, and
    // this must happen before it is closed.
    good = good && !std::ferror(in);
    std::fclose(in);
    // fclose stands first so that it runs even after a failed copy. It also writes out the last
    // buffered bytes, so a full disk may show only here.
    good = std::fclose(out) == 0 && good;
    return good;
}

} // namespace

std::string MapOsPath(const std::u16string& path) {
    std::string host = MapWindowsPath(NarrowText(path));
    // Only an absolute host path has its backslashes turned; anything else is returned as the
    // mapping gave it.
    if (!host.empty() && host[0] == '/') {
        std::replace(host.begin(), host.end(), '\\', '/');
    }
    return host;
}

std::u16string GetFullPathName(const std::u16string& path) {
    bool rooted = !path.empty() && (path[0] == u'\\' || path[0] == u'/');
    bool drive = path.size() >= 2 && path[1] == u':';
    // Paths with a root or drive stay as they are, even "C:x", which has a drive but no root.
    if (rooted || drive || path.empty()) {
        return path;
    }
    WCHAR folder[4096];
    DWORD length = GetCurrentDirectoryW(4096, folder);
    // Zero means failure, and 4096 or more that the folder did not fit; the path then comes back
    // unchanged. Past this test `full` is not empty, so back() below is valid.
    if (length == 0 || length >= 4096) {
        return path;
    }
    std::u16string full(folder, length);
    if (full.back() != u'\\' && full.back() != u'/') {
        full += u'\\';
    }
    return full + path;
}

BOOL CopyFileW(const WCHAR* existing, const WCHAR* target, BOOL failIfExists) {
    if (existing == nullptr || target == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string from = HostPathOf(existing);
    std::string to = HostPathOf(target);
    // Only the target is checked. The source is merely read, so it may lie outside the sandbox,
    // and an error scripted for it has no effect here.
    if (DWORD error = CheckChange(to)) {
        return Fail(error);
    }
    if (KindOf(from) != Kind::File) {
        return Fail(KindOf(from) == Kind::Folder ? ERROR_ACCESS_DENIED : MissingPathError(from));
    }
    Kind targetKind = KindOf(to);
    if (targetKind == Kind::Folder) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (targetKind == Kind::File && failIfExists) {
        return Fail(ERROR_FILE_EXISTS);
    }
    if (KindOf(fs::path(to).parent_path().string()) != Kind::Folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    struct stat targetInfo;
    if (targetKind == Kind::File && ::stat(to.c_str(), &targetInfo) == 0 &&
        (targetInfo.st_mode & S_IWUSR) == 0) {
        return Fail(ERROR_ACCESS_DENIED); // read-only target (whoever runs the tests)
    }
    return CopyBytes(from, to) ? 1 : Fail(ERROR_ACCESS_DENIED);
}

BOOL DeleteFileW(const WCHAR* path) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string host = HostPathOf(path);
    if (DWORD error = CheckChange(host)) {
        return Fail(error);
    }
    Kind kind = KindOf(host);
    if (kind != Kind::File) {
        return Fail(kind == Kind::Folder ? ERROR_ACCESS_DENIED : MissingPathError(host));
    }
    return ::unlink(host.c_str()) == 0 ? 1 : Fail(ERROR_ACCESS_DENIED);
}

BOOL MoveFileW(const WCHAR* existing, const WCHAR* target) {
    // With no flags, an existing target is refused and a null target is invalid.
    return MoveFileExW(existing, target, 0);
}

BOOL MoveFileExW(const WCHAR* existing, const WCHAR* target, DWORD flags) {
    // A null target has a meaning only with the delay flag: delete the source at restart.
    if (existing == nullptr || (target == nullptr && !(flags & MOVEFILE_DELAY_UNTIL_REBOOT))) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string from = HostPathOf(existing);
    std::string to = target == nullptr ? std::string() : HostPathOf(target);
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Only the sandbox may be touched at restart either.
        if (!InsideSandbox(from) || (target != nullptr && !InsideSandbox(to))) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // The operation is only recorded, with the paths as the caller wrote them. Neither
        // scripted errors nor the existence of the source is looked at.
        std::lock_guard<std::mutex> guard(State().lock);
        Os::RestartOperation operation;
        operation.source = WideFrom(existing);
        operation.target = target == nullptr ? std::u16string() : WideFrom(target);
        operation.flags = flags;
        State().restart.push_back(operation);
        return 1;
    }
    // Both ends are checked, because a move changes the source's folder as well.
    if (DWORD error = CheckChange(from)) {
        return Fail(error);
    }
    if (DWORD error = CheckChange(to)) {
        return Fail(error);
    }
    if (KindOf(from) == Kind::Missing) {
        return Fail(MissingPathError(from));
    }
    Kind targetKind = KindOf(to);
    // The order decides the error for an existing folder: without the replace flag it is "already
    // exists", with it "access denied".
    if (targetKind != Kind::Missing && !(flags & MOVEFILE_REPLACE_EXISTING)) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    if (targetKind == Kind::Folder) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (KindOf(fs::path(to).parent_path().string()) != Kind::Folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    return HostFiles::RenameReplacing(from, to) ? 1 : Fail(ERROR_ACCESS_DENIED);
}

BOOL CreateDirectoryW(const WCHAR* path, void*) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string host = HostPathOf(path);
    if (DWORD error = CheckChange(host)) {
        return Fail(error);
    }
    if (KindOf(host) != Kind::Missing) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    // Just one level is made; a missing parent is an error.
    if (KindOf(fs::path(host).parent_path().string()) != Kind::Folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    return HostFiles::MakeFolder(host, 0755) ? 1 : Fail(ERROR_ACCESS_DENIED);
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string host = HostPathOf(path);
    if (DWORD error = CheckChange(host)) {
        return Fail(error);
    }
    struct stat info;
    if (::stat(host.c_str(), &info) != 0) {
        return Fail(MissingPathError(host));
    }
    mode_t mode = info.st_mode & 07777;
    // Read-only clears all three write bits, and clearing it gives back only the owner's: 0664
    // becomes 0444, then 0644. Other attributes have no effect.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
    return ::chmod(host.c_str(), mode) == 0 ? 1 : Fail(ERROR_ACCESS_DENIED);
}

std::u16string TemporaryFileName(const std::u16string& directory, const std::u16string& prefix) {
    std::string folder = Resolve(MapOsPath(directory));
    if (KindOf(folder) != Kind::Folder) {
        return std::u16string();
    }
    std::u16string base = directory;
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/') {
        base += u'\\';
    }
    for (int tries = 0; tries < 100000; ++tries) {
        unsigned number;
        {
            // Held just to take a number, so that two threads never try the same one; the file
            // lookup runs without the lock.
            std::lock_guard<std::mutex> guard(State().lock);
            number = State().nextTemporary++;
        }
        std::u16string name = base + prefix + WidenText(std::to_string(number));
        if (KindOf(HostPathOf(name.c_str())) == Kind::Missing) {
            return name;
        }
    }
    return std::u16string();
}

namespace Os {

void SetPathError(const std::string& windowsPath, DWORD error) {
    // Resolved before the lock is taken, as this touches the file system. A second error for the
    // same path replaces the first.
    std::string host = Resolve(MapOsPath(WidenText(windowsPath)));
    std::lock_guard<std::mutex> guard(State().lock);
    State().pathErrors[host] = error;
}

std::vector<RestartOperation> RestartOperations() {
    std::lock_guard<std::mutex> guard(State().lock);
    // The copy is made under the lock, so the caller's list does not change with later moves.
    return State().restart;
}

void ResetFileOperations() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().pathErrors.clear();
    State().restart.clear();
    // Temporary names start again from 1. Files already on disk are left alone, and
    // TemporaryFileName steps past them.
    State().nextTemporary = 1;
}

} // namespace Os
} // namespace Platform
