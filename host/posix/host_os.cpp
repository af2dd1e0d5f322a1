/*
 * Does the host's system work with POSIX calls: the restart execs over the same process, so the
 * mark taken before it equals the origin read after it.
 */
#include "host/host_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Host {
namespace HostOs {

long RestartMark() {
    return static_cast<long>(::getpid());
}

long RestartOrigin() {
    return static_cast<long>(::getpid());
}

void StartAgain(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<char*> vector;
    for (const std::string& argument : arguments) {
        vector.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv reads the array up to this null; the strings stay owned by `arguments`.
    vector.push_back(nullptr);
    // exec discards unwritten stdio buffers, so text still held there would be lost.
    std::fflush(stdout);
    ::execv("/proc/self/exe", vector.data());
    error = std::string("/proc/self/exe: ") + std::strerror(errno);
}

void BinaryStandardStreams() {
    // Linux never changes them.
}

int KeepOutputForDocument() {
    // The lowest free descriptor from 3 up, so the copy never takes a standard stream's number,
    // even a closed one's.
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept >= 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    return kept;
}

const char kPathSeparators[] = "/";
const int kDocumentOpenFlags = O_CLOEXEC | O_NOFOLLOW;

bool FlushToDisk(int descriptor) {
    return ::fsync(descriptor) == 0;
}

bool PutDocumentInPlace(const char* temporary, const char* path) {
    return ::rename(temporary, path) == 0;
}

} // namespace HostOs
} // namespace Host
