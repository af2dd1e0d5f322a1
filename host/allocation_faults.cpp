#include "host/allocation_faults.h"

#include "foundation/failing_allocator/failing_allocator.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set in main before any other thread starts (and in a copy), read-only
// after.
uint64_t failAt = 0; // 0: none
bool onward = false;
const char* sweepFolder = nullptr; // a sweep's, null for none
bool isCopy = false;
int toSweeper = -1; // a copy's: the byte that says its allocation came
bool begun = false; // the first CallReadBegins came
bool failed = false; // a copy's allocation came
// The host's other threads a copy needs (SetSweepThreads); null: none.
void (*stopThreads)() = nullptr;
void (*startThreads)() = nullptr;

// How long a copy may take before the sweep ends it.
constexpr int kCopySeconds = 60;

// The copy's allocation came: said to the sweep, without allocating.
void Failed() {
    failed = true;
    if (toSweeper >= 0) {
        const char came = 'F';
        if (::write(toSweeper, &came, 1) < 0) {
            // The sweep then takes the copy for one whose allocation never
            // came: it ends there.
        }
    }
}

// The sweep folder's file `<n><suffix>`.
void SweepPath(char* path, std::size_t size, uint64_t n, const char* suffix) {
    std::snprintf(path, size, "%s/%llu%s", sweepFolder, static_cast<unsigned long long>(n), suffix);
}

// Writes `text` to the sweep folder's file `<n><suffix>`, without allocating.
void WriteSweepFile(uint64_t n, const char* suffix, const char* text) {
    char path[4096];
    SweepPath(path, sizeof(path), n, suffix);
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file >= 0) {
        if (::write(file, text, std::strlen(text)) < 0) {
            // The test finds the file short and fails the case.
        }
        ::close(file);
    }
}

// Points `descriptor` at the sweep folder's file `<n><suffix>`.
void Redirect(int descriptor, uint64_t n, const char* suffix) {
    char path[4096];
    SweepPath(path, sizeof(path), n, suffix);
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0 && file != descriptor) {
        ::dup2(file, descriptor);
        ::close(file);
    }
}

// Waits for the copy at most kCopySeconds: how it ended, for its .end file.
void WaitForCopy(pid_t copy, char* end, std::size_t size) {
    const int watched = static_cast<int>(::syscall(SYS_pidfd_open, copy, 0));
    if (watched >= 0) {
        pollfd ended{watched, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&ended, 1, kCopySeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        ::close(watched);
        if (ready == 0) {
            ::kill(copy, SIGKILL);
            ::waitpid(copy, nullptr, 0);
            std::snprintf(end, size, "hung\n");
            return;
        }
    }
    int status = 0;
    while (::waitpid(copy, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        std::snprintf(end, size, "signal %d\n", WTERMSIG(status));
    } else {
        std::snprintf(end, size, "exit %d\n", WEXITSTATUS(status));
    }
}

// The host's other threads started again (in a copy, its own), outside the
// count.
void StartThreads() {
    if (startThreads != nullptr) {
        FailingAllocator::Exempt uncounted;
        startThreads();
    }
}

// The copies of a sweep point, one per allocation from here, until one
// comes to its end without its allocation (its files are then removed: it
// ran as the host goes on to run). Returns in each copy (set up to fail its
// allocation) and, once the sweep of the point is over, in the host. The
// host's other threads are stopped while the copies are made and run: a
// fork copies only the calling thread, and a lock another thread held then
// would stay held in the copy for good; and a reader of the host's left
// running would take in what the copy's library sends the copy.
void Sweep(int document, const char* documentFile) {
    std::fflush(nullptr);
    if (stopThreads != nullptr) {
        FailingAllocator::Exempt uncounted;
        stopThreads();
    }
    const uint64_t base = FailingAllocator::Counted();
    for (uint64_t k = 1;; ++k) {
        int came[2];
        if (::pipe2(came, O_CLOEXEC) != 0) {
            StartThreads();
            return;
        }
        const pid_t copy = ::fork();
        if (copy == 0) {
            ::close(came[0]);
            toSweeper = came[1];
            isCopy = true;
            Redirect(STDOUT_FILENO, base + k, ".out");
            Redirect(STDERR_FILENO, base + k, ".err");
            if (document >= 0) {
                Redirect(document, base + k, ".json");
            }
            StartThreads();
            // The k-th from here is the (base + k)-th from the first point.
            FailingAllocator::FailAt(k, onward);
            return;
        }
        ::close(came[1]);
        if (copy < 0) {
            ::close(came[0]);
            StartThreads();
            return;
        }
        char end[64];
        WaitForCopy(copy, end, sizeof(end));
        char byte = 0;
        ssize_t got;
        do {
            got = ::read(came[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        ::close(came[0]);
        char path[4096];
        if (got != 1) {
            // Its allocation never came: every one from here was swept.
            for (const char* suffix : {".out", ".err", ".json"}) {
                SweepPath(path, sizeof(path), base + k, suffix);
                ::unlink(path);
            }
            StartThreads();
            return;
        }
        if (documentFile != nullptr) {
            SweepPath(path, sizeof(path), base + k, ".json");
            ::rename(documentFile, path);
        }
        WriteSweepFile(base + k, ".end", end);
    }
}

// A copy of a sweep ends: its outputs flushed, none of the process's exit
// run (the library's unload is the host's own run's).
[[noreturn]] void EndCopy(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

namespace Host {

void ReadAllocationFaultSetting() {
    const char* setting = std::getenv("VASK_HOST_ALLOCATION_FAULT");
    if (setting == nullptr) {
        return;
    }
    const char kSweep[] = "sweep:";
    const char kSweepOn[] = "sweep+:";
    if (std::strncmp(setting, kSweep, sizeof(kSweep) - 1) == 0 && setting[sizeof(kSweep) - 1] != '\0') {
        sweepFolder = setting + sizeof(kSweep) - 1;
        return;
    }
    if (std::strncmp(setting, kSweepOn, sizeof(kSweepOn) - 1) == 0 && setting[sizeof(kSweepOn) - 1] != '\0') {
        sweepFolder = setting + sizeof(kSweepOn) - 1;
        onward = true;
        return;
    }
    char* end = nullptr;
    const unsigned long long at = std::strtoull(setting, &end, 10);
    if (end == setting || at == 0) {
        return;
    }
    if (*end != '\0' && std::strcmp(end, "+") != 0) {
        return;
    }
    onward = *end == '+';
    failAt = at;
}

LibraryCall::LibraryCall() {
    FailingAllocator::BeginExempt();
}

LibraryCall::~LibraryCall() {
    FailingAllocator::EndExempt();
}

void SetSweepThreads(void (*stop)(), void (*start)()) {
    stopThreads = stop;
    startThreads = start;
}

void CallReadBegins(int document, const char* documentFile) {
    if (!begun) {
        begun = true;
        // A sweeping host fails nothing itself: only its copies do.
        FailingAllocator::OnFirstFailure(&Failed);
        FailingAllocator::FailAt(sweepFolder != nullptr ? 0 : failAt, onward);
    }
    if (sweepFolder != nullptr && !isCopy) {
        Sweep(document, documentFile);
    }
}

void LibraryRunBegins() {
    if (isCopy && !failed) {
        EndCopy(0);
    }
}

int RunEnded(int status) {
    FailingAllocator::FailAt(0);
    if (isCopy) {
        EndCopy(status);
    }
    return status;
}

} // namespace Host
