#include "platform/host_files.h"

#include "platform/process/library_image.h"
#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <direct.h>
#include <fcntl.h>
#include <filesystem>

namespace Platform {
namespace HostFiles {

const int kNoInherit = _O_NOINHERIT;
const int kBinary = _O_BINARY;
const bool kNamesIgnoreCase = true;

namespace {

// Whether `path` lies in `folder` (or is it): its case ignored, "\\" and "/"
// alike.
bool Inside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size()) {
        return false;
    }
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    for (size_t i = 0; i < folder.size(); ++i) {
        const char a = path[i];
        const char b = folder[i];
        if (!(separator(a) && separator(b)) && std::tolower(static_cast<unsigned char>(a)) !=
                                                   std::tolower(static_cast<unsigned char>(b))) {
            return false;
        }
    }
    return path.size() == folder.size() || separator(path[folder.size()]) ||
           separator(folder.back());
}

// The folder of the library (or the program it is linked into): the files
// of its package beside it are the host's.
const std::string& LibraryFolder() {
    static const std::string folder = [] {
        const std::string library =
            LibraryImage::PathOf(reinterpret_cast<const void*>(&LibraryFolder));
        const size_t separator = library.find_last_of("\\/");
        return separator == std::string::npos ? std::string() : library.substr(0, separator);
    }();
    return folder;
}

} // namespace

bool IsHostPath(const std::string& path, const std::string& sandboxRoot) {
    return Inside(path, sandboxRoot) || Inside(path, LibraryFolder());
}

namespace {

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(WindowsText::Wide(path).c_str());
}

} // namespace

namespace {

// The final path of an existing entry, links and junctions followed, as
// the system names it ("\\?\" taken off); empty when it cannot be opened.
std::filesystem::path FinalPathOf(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(
        path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, &name[0], static_cast<DWORD>(name.size()),
                                               VOLUME_NAME_DOS);
    if (length >= name.size()) {
        name.assign(length + 1, L'\0');
        length = ::GetFinalPathNameByHandleW(handle, &name[0], static_cast<DWORD>(name.size()),
                                             VOLUME_NAME_DOS);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= name.size()) {
        return {};
    }
    name.resize(length);
    if (name.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        name = L"\\\\" + name.substr(8);
    } else if (name.compare(0, 4, L"\\\\?\\") == 0) {
        name = name.substr(4);
    }
    return std::filesystem::path(name);
}

} // namespace

std::string ResolvedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::u8path(path);
    if (absolute.is_relative()) {
        absolute = fs::current_path(error) / absolute;
    }
    absolute = absolute.lexically_normal();
    // The deepest part that exists is asked for its final path; what lies
    // below it is not there yet, and is kept as given.
    fs::path existing = absolute;
    fs::path rest;
    while (!existing.empty()) {
        const fs::path final = FinalPathOf(existing);
        if (!final.empty()) {
            return (rest.empty() ? final : (final / rest).lexically_normal()).generic_u8string();
        }
        const fs::path parent = existing.parent_path();
        if (parent == existing) {
            break;
        }
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = parent;
    }
    return absolute.generic_u8string();
}

bool EntryExists(const std::string& path) {
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool RegularFileSize(const std::string& path, unsigned long long& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WindowsText::Wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool MakeFolder(const std::string& path, int /*mode*/) {
    if (::CreateDirectoryW(WindowsText::Wide(path).c_str(), nullptr)) {
        return true;
    }
    errno = ::GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return false;
}

bool Privileged() {
    return false;
}

namespace {

// A file another program has open without sharing its deletion (a reader
// through the C runtime, a scanner) cannot be replaced until it is closed:
// the move is tried again for a while, as such readers close soon.
constexpr int kMoveTries = 200;
constexpr DWORD kMoveRetryMilliseconds = 10;

bool MoveReplacing(const std::string& from, const std::string& to, DWORD flags) {
    const std::wstring source = WindowsText::Wide(from);
    const std::wstring target = WindowsText::Wide(to);
    DWORD error = ERROR_SUCCESS;
    for (int tries = 0; tries < kMoveTries; ++tries) {
        if (::MoveFileExW(source.c_str(), target.c_str(), flags)) {
            return true;
        }
        error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
            error != ERROR_LOCK_VIOLATION) {
            break;
        }
        ::Sleep(kMoveRetryMilliseconds);
    }
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_DISK_FULL                                     ? ENOSPC
                                                                           : EACCES;
    return false;
}

} // namespace

bool PutInPlace(const std::string& from, const std::string& to, bool& exchanged) {
    exchanged = false;
    return MoveReplacing(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return MoveReplacing(from, to, MOVEFILE_REPLACE_EXISTING);
}

bool LocalTime(std::time_t time, std::tm& local) {
    return ::localtime_s(&local, &time) == 0;
}

} // namespace HostFiles
} // namespace Platform
