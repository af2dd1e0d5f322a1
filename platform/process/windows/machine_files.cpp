// The machine's files and the logs on Windows: the entry itself asked
// (a folder, a link or junction, a device stands there), and a file opened
// only once it is known to be a regular one on a disk, in binary mode and
// not inherited, by its wide name. It is shared for reading, writing and
// deletion: a writer that puts a new file in its place (the state file's,
// platform/host_files.h) is never kept out by a reader.
#include "platform/process/machine_files.h"

#include "platform/windows/wide_path.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace Platform {

namespace {

std::string Problem(const char* kind) {
    return std::string("is ") + kind + ", not a regular file";
}

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EACCES;
    }
}

// The C runtime's open flags as CreateFileW takes them; a descriptor of the
// handle, or -1 with errno set.
int OpenShared(const std::string& path, int flags) {
    const int access = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    DWORD rights = access == _O_RDONLY   ? GENERIC_READ
                   : access == _O_WRONLY ? GENERIC_WRITE
                                         : GENERIC_READ | GENERIC_WRITE;
    if ((flags & _O_APPEND) != 0) {
        rights = (rights & ~GENERIC_WRITE) | FILE_APPEND_DATA | SYNCHRONIZE;
    }
    const bool create = (flags & _O_CREAT) != 0;
    const bool exclusive = create && (flags & _O_EXCL) != 0;
    const bool truncate = (flags & _O_TRUNC) != 0;
    const DWORD disposition = exclusive            ? CREATE_NEW
                              : create && truncate ? CREATE_ALWAYS
                              : create             ? OPEN_ALWAYS
                              : truncate           ? TRUNCATE_EXISTING
                                                   : OPEN_EXISTING;
    const HANDLE handle = ::CreateFileW(WindowsText::Wide(path).c_str(), rights,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    const int descriptor =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                          (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR | _O_APPEND)) | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return -1;
    }
    return descriptor;
}

} // namespace

std::string MachineFileProblem(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WindowsText::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::string(); // nothing there
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Problem("a symbolic link");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Problem("a folder");
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Problem("a device");
    }
    return std::string();
}

int OpenMachineFile(const std::string& path, int flags, int& error, std::string& cause,
                    mode_t mode) {
    error = 0;
    cause = MachineFileProblem(path);
    if (!cause.empty()) {
        return -1;
    }
    (void)mode; // the folder's rights stand for a file's mode here
    const int descriptor = OpenShared(path, flags);
    if (descriptor < 0) {
        error = errno;
        cause = MachineFileProblem(path);
        return -1;
    }
    if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor))) != FILE_TYPE_DISK) {
        ::_close(descriptor);
        cause = Problem("a device");
        return -1;
    }
    return descriptor;
}

} // namespace Platform
