#include "platform/host_files.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cerrno>
#include <direct.h>
#include <fcntl.h>

namespace Platform {
namespace HostFiles {

const int kNoInherit = _O_NOINHERIT;
const int kBinary = _O_BINARY;

namespace {

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(WindowsText::Wide(path).c_str());
}

} // namespace

bool EntryExists(const std::string& path) {
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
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

bool PutInPlace(const std::string& from, const std::string& to, bool& exchanged) {
    exchanged = false;
    if (::MoveFileExW(WindowsText::Wide(from).c_str(), WindowsText::Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    errno = EACCES;
    return false;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WindowsText::Wide(from).c_str(), WindowsText::Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return false;
}

bool LocalTime(std::time_t time, std::tm& local) {
    return ::localtime_s(&local, &time) == 0;
}

} // namespace HostFiles
} // namespace Platform
