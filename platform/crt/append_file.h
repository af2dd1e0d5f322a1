// A file opened for appending through the one Windows-path mapping, as the C
// runtime's mode "a+" opens it (read and append, created when missing), where
// every Append reaches the file with one write: a line written whole is on
// disk when Append returns, and lines appended from two threads never mix.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {
namespace Crt {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file the path names (closing the one held); false, with
    // errno set, when it does not open.
    bool Open(const std::string& path);
    // Opens it as Open does when it is a regular file or absent: never
    // through a symbolic link, never waiting on a FIFO
    // (platform/process/machine_files.h). Anything else at the name is not
    // opened and is told as a file that lost a write
    // (platform/process/write_failures.h): false with errno set.
    bool OpenRegular(const std::string& path);
    bool IsOpen() const { return descriptor_ >= 0; }
    // Writes the bytes at the file's end, within the disk's room
    // (platform/process/write_failures.h); false when the system refused
    // them (the rest of the bytes is then not written; the file's first
    // failure is told there).
    bool Append(const char* bytes, std::size_t size);
    void Close();

private:
    bool OpenMapped(const std::string& path, bool regularOnly);

    int descriptor_ = -1;
    std::string host_; // the host path opened
};

} // namespace Crt
} // namespace Platform
