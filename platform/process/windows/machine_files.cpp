// The machine's files and the logs on Windows: the entry itself asked
// (a folder, a link or junction, a device stands there), and a file opened
// only once it is known to be a regular one on a disk, in binary mode and
// not inherited.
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

int OpenMachineFile(const std::string& path, int flags, int& error, std::string& cause, mode_t mode) {
    error = 0;
    cause = MachineFileProblem(path);
    if (!cause.empty()) {
        return -1;
    }
    const int descriptor = ::_open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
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
