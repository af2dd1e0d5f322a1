#include "tests/platform/os/file_calls.h"

namespace FileCompare {

// A POSIX system has no Win32 file calls of its own.
std::unique_ptr<FileCalls> MakeSystemFileCalls() {
    return nullptr;
}

} // namespace FileCompare
