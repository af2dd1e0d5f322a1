// The machine lock on Windows: a lock (LockFileEx, exclusive, never
// waiting) on one byte of "vask-machine.lock" in the sandbox root, far past
// the holder's process id, which the holder writes at the start of the file
// (so a refused process reads it). The system lets the lock go when the
// holding process ends, however it ends; a process's children inherit none
// of it (the file is opened not inheritable). The file is a regular file or
// absent (platform/process/machine_files.h), never truncated at open. The
// computer's lock (SetComputerLock) is the same lock on the file it names,
// made when absent, before the sandbox's.
#include "platform/process/machine_lock.h"
#include "platform/process/machine_lock_taken.h"

#include "platform/path_map.h"
#include "platform/process/machine_files.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <new>
#include <process.h>
#include <string>

namespace Platform {

namespace {

// The byte locked: past any process id the file holds.
constexpr DWORD kLockedByte = 1u << 30;

struct HeldLock {
    std::mutex guard;
    std::string path; // the sandbox's lock file, while held
    int descriptor = -1;
    int computer = -1; // the computer's lock file, while held
};

// In the library's own storage, never destroyed: nothing on the heap once
// let go.
HeldLock& Lock() {
    alignas(HeldLock) static unsigned char storage[sizeof(HeldLock)];
    static HeldLock* lock = new (storage) HeldLock();
    return *lock;
}

std::atomic<const char*> computerLock{nullptr};

HANDLE HandleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

bool LockByte(int descriptor) {
    OVERLAPPED at{};
    at.Offset = kLockedByte;
    return ::LockFileEx(HandleOf(descriptor), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                        0, 1, 0, &at) != 0;
}

void UnlockByte(int descriptor) {
    OVERLAPPED at{};
    at.Offset = kLockedByte;
    ::UnlockFileEx(HandleOf(descriptor), 0, 1, 0, &at);
}

// The process id the holder wrote, 0 when none can be read.
long HolderIn(int descriptor) {
    char text[32] = {};
    const long read =
        ::_lseek(descriptor, 0, SEEK_SET) == 0 ? ::_read(descriptor, text, sizeof(text) - 1) : -1;
    return read > 0 ? std::strtol(text, nullptr, 10) : 0;
}

void WriteHolder(int descriptor) {
    const std::string text = std::to_string(static_cast<long>(::_getpid())) + "\n";
    if (::_chsize(descriptor, 0) == 0 && ::_lseek(descriptor, 0, SEEK_SET) == 0) {
        ::_write(descriptor, text.data(), static_cast<unsigned>(text.size()));
    }
}

void ReleaseLocked(HeldLock& lock) {
    for (int* descriptor : {&lock.descriptor, &lock.computer}) {
        if (*descriptor >= 0) {
            if (descriptor == &lock.descriptor) {
                ::_chsize(*descriptor, 0); // no stale id for a person looking
            }
            UnlockByte(*descriptor);
            ::_close(*descriptor);
            *descriptor = -1;
        }
    }
    std::string().swap(lock.path);
}

// Opens the lock file and takes its byte: Held (its descriptor), HeldByOther
// or Failed in `answer`.
int TakeFile(const std::string& path, bool writeHolder, MachineLockAnswer& answer) {
    const int descriptor = OpenMachineFile(path, O_RDWR | O_CREAT, answer.error, answer.cause);
    if (descriptor < 0) {
        answer.path = path;
        return -1;
    }
    if (!LockByte(descriptor)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) {
            answer.outcome = MachineLockAnswer::HeldByOther;
            answer.holder = HolderIn(descriptor);
        } else {
            answer.error = EACCES;
            answer.path = path;
        }
        ::_close(descriptor);
        return -1;
    }
    if (writeHolder) {
        WriteHolder(descriptor);
    }
    return descriptor;
}

} // namespace

MachineLockAnswer TakeMachineLock() {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    MachineLockAnswer answer;
    const std::string root = GetSandboxRoot();
    const char* const computerPath = computerLock.load();
    answer.path = root + "/" + kMachineLockFileName;
    if (lock.descriptor >= 0 && lock.path == answer.path &&
        (computerPath == nullptr || lock.computer >= 0)) {
        answer.outcome = MachineLockAnswer::Held;
        return answer;
    }
    ReleaseLocked(lock);
    int computer = -1;
    if (computerPath != nullptr) {
        computer = TakeFile(computerPath, true, answer);
        if (computer < 0) {
            return answer;
        }
    }
    const std::string lockPath = answer.path;
    const int descriptor = TakeFile(lockPath, true, answer);
    if (descriptor < 0) {
        if (computer >= 0) {
            UnlockByte(computer);
            ::_close(computer);
        }
        return answer;
    }
    lock.path = lockPath;
    lock.descriptor = descriptor;
    lock.computer = computer;
    answer.outcome = MachineLockAnswer::Held;
    answer.path = lockPath;
    AskMachineTakenHook(answer, [&lock] { ReleaseLocked(lock); });
    return answer;
}

void SetComputerLock(const char* path) {
    computerLock.store(path);
}

const char* ComputerLockPath() {
    return computerLock.load();
}

bool HoldsMachineLockOf(const std::string& sandboxRoot) {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    return lock.descriptor >= 0 && lock.path == sandboxRoot + "/" + kMachineLockFileName;
}

void ReleaseMachineLock() {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    ReleaseLocked(lock);
}

} // namespace Platform
