#include "platform/process/machine_lock.h"

#include "platform/path_map.h"
#include "platform/process/machine_files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

namespace Platform {

namespace {

// A record lock over the whole file: the process's, let go by the kernel
// when the process ends (or closes any descriptor of the file).
struct HeldLock {
    std::mutex guard;
    int descriptor = -1;
    std::string path;
    pid_t owner = 0; // the process that took it
};

// Never destroyed: the library's unload (a static's destructor) still lets
// the lock go after the other statics of the process may have ended.
HeldLock& Lock() {
    alignas(HeldLock) static unsigned char storage[sizeof(HeldLock)];
    static HeldLock* lock = new (storage) HeldLock();
    return *lock;
}

struct flock WholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

void WriteHolder(int descriptor) {
    std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(descriptor, 0) == 0) {
        ssize_t written = ::pwrite(descriptor, text.data(), text.size(), 0);
        (void)written; // the id in the file is for people; the lock is what counts
    }
}

// A forked child inherits the record but not the lock: it holds nothing
// (closing its copy of the descriptor leaves the parent's lock alone).
void ForgetInherited(HeldLock& lock) {
    if (lock.descriptor >= 0 && lock.owner != ::getpid()) {
        ::close(lock.descriptor);
        lock.descriptor = -1;
        std::string().swap(lock.path);
    }
}

void ReleaseLocked(HeldLock& lock) {
    ForgetInherited(lock);
    if (lock.descriptor < 0) {
        return;
    }
    if (::ftruncate(lock.descriptor, 0) != 0) {
        // the holder's id stays in the file; the lock goes all the same
    }
    ::close(lock.descriptor);
    lock.descriptor = -1;
    std::string().swap(lock.path); // nothing left on the heap once let go
}

std::atomic<bool (*)(std::string&, std::string&)> takenHook{nullptr};

} // namespace

void SetMachineTakenHook(bool (*hook)(std::string& path, std::string& cause)) {
    takenHook.store(hook);
}

MachineLockAnswer TakeMachineLock() {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    MachineLockAnswer answer;
    answer.path = GetSandboxRoot() + "/" + kMachineLockFileName;
    ForgetInherited(lock);
    if (lock.descriptor >= 0 && lock.path == answer.path) {
        answer.outcome = MachineLockAnswer::Held;
        return answer;
    }
    ReleaseLocked(lock);
    // Never through a link (a run as root would truncate its target), never
    // waiting on a FIFO, and only a regular file.
    int descriptor = OpenMachineFile(answer.path, O_RDWR | O_CREAT, answer.error, answer.cause);
    if (descriptor < 0) {
        return answer;
    }
    // A holder that ends between the refusal and the question leaves the
    // lock free: try again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock take = WholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_SETLK, &take) == 0) {
            WriteHolder(descriptor);
            lock.descriptor = descriptor;
            lock.path = answer.path;
            lock.owner = ::getpid();
            answer.outcome = MachineLockAnswer::Held;
            if (bool (*hook)(std::string&, std::string&) = takenHook.load()) {
                std::string file;
                if (!hook(file, answer.cause)) {
                    ReleaseLocked(lock);
                    answer.outcome = MachineLockAnswer::StateUnreadable;
                    answer.path = file;
                }
            }
            return answer;
        }
        if (errno != EAGAIN && errno != EACCES) {
            answer.error = errno;
            ::close(descriptor);
            return answer;
        }
        struct flock question = WholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_GETLK, &question) != 0) {
            answer.error = errno;
            ::close(descriptor);
            return answer;
        }
        if (question.l_type != F_UNLCK) {
            answer.outcome = MachineLockAnswer::HeldByOther;
            answer.holder = static_cast<long>(question.l_pid);
            ::close(descriptor); // this process holds no lock on the file
            return answer;
        }
    }
    answer.error = EAGAIN;
    ::close(descriptor);
    return answer;
}

bool HoldsMachineLockOf(const std::string& sandboxRoot) {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    ForgetInherited(lock);
    return lock.descriptor >= 0 && lock.path == sandboxRoot + "/" + kMachineLockFileName;
}

void ReleaseMachineLock() {
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    ReleaseLocked(lock);
}

} // namespace Platform
