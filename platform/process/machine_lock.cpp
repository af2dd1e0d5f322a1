#include "platform/process/machine_lock.h"

#include "platform/path_map.h"
#include "platform/process/machine_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

namespace {

// Two locks, both the process's and both let go by the kernel when it ends:
// a flock of the sandbox folder itself, which no removal or replacement of a
// file in it undoes (the lock that keeps other runs out), and a record lock
// over the whole lock file (the one earlier runs take, and the one that
// tells a refused process who holds the machine).
struct HeldLock {
    std::mutex guard;
    int folder = -1;     // the sandbox folder, flocked
    int descriptor = -1; // the lock file, record-locked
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

// A forked child inherits the descriptors but must hold nothing: the record
// lock is not inherited (closing the child's copy of the file leaves the
// parent's lock alone), but the folder's flock belongs to the open folder the
// two share and lasts until both closed it (or it is unlocked: the holder's
// release), so the child closes its copy, never unlocking it: that would let
// the parent's lock go.
void ForgetInherited(HeldLock& lock) {
    if ((lock.descriptor >= 0 || lock.folder >= 0) && lock.owner != ::getpid()) {
        if (lock.descriptor >= 0) {
            ::close(lock.descriptor);
        }
        if (lock.folder >= 0) {
            ::close(lock.folder);
        }
        lock.descriptor = -1;
        lock.folder = -1;
        std::string().swap(lock.path);
    }
}

// Around a fork: the child forgets what it inherited at once, before it can
// outlive the parent with the folder's flock. The guard is held across the
// fork, so the child never copies the lock half taken.
void BeforeFork() {
    Lock().guard.lock();
}
void AfterForkInParent() {
    Lock().guard.unlock();
}
void AfterForkInChild() {
    ForgetInherited(Lock());
    Lock().guard.unlock();
}

void ReleaseLocked(HeldLock& lock) {
    ForgetInherited(lock);
    if (lock.descriptor >= 0) {
        if (::ftruncate(lock.descriptor, 0) != 0) {
            // the holder's id stays in the file; the lock goes all the same
        }
        ::close(lock.descriptor);
        lock.descriptor = -1;
    }
    // The folder last: a run that finds it free finds the file free too.
    // Unlocked before it is closed: the flock belongs to the open folder,
    // which a forked child shares until it closed its copy (at the fork, in
    // the child's own time: the parent may go on first; or never, for a
    // child made without the fork handlers); unlocking lets it go for every
    // copy, so no child holds the machine once its holder let it go.
    if (lock.folder >= 0) {
        ::flock(lock.folder, LOCK_UN);
        ::close(lock.folder);
        lock.folder = -1;
    }
    std::string().swap(lock.path); // nothing left on the heap once let go
}

// The process holding the folder's flock, as the kernel's list of locks
// names it ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF");
// 0 when none is listed, /proc is not there, or the holder's id is not
// visible from here (another pid namespace).
long FolderLockHolder(int folder) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        return 0;
    }
    char place[64];
    std::snprintf(place, sizeof(place), "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, type, at;
        long pid = 0;
        // A waiter's line has "->" before its kind: it holds nothing.
        if (fields >> number >> kind >> advisory >> type >> pid >> at && kind == "FLOCK" &&
            type == "WRITE" && at == place) {
            return pid > 0 ? pid : 0;
        }
    }
    return 0;
}

// Who holds the machine this process was refused: the lock file's record
// lock names it; a lock file removed or replaced meanwhile names no one, and
// the folder's flock is asked then. 0 when neither tells (or the holder has
// just let go).
long HolderOf(const std::string& lockPath, int folder) {
    int error = 0;
    std::string cause;
    int descriptor = OpenMachineFile(lockPath, O_RDONLY, error, cause);
    if (descriptor >= 0) {
        struct flock question = WholeFile(F_WRLCK);
        const bool asked = ::fcntl(descriptor, F_GETLK, &question) == 0;
        ::close(descriptor);
        if (asked && question.l_type != F_UNLCK && question.l_pid > 0) {
            return static_cast<long>(question.l_pid);
        }
    }
    return FolderLockHolder(folder);
}

// A descriptor closed however the scope ends, unless handed over.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~OwnedDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int Get() const { return descriptor_; }
    int HandOver() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

private:
    int descriptor_;
};

std::atomic<bool (*)(std::string&, std::string&)> takenHook{nullptr};

} // namespace

void SetMachineTakenHook(bool (*hook)(std::string& path, std::string& cause)) {
    takenHook.store(hook);
}

MachineLockAnswer TakeMachineLock() {
    static const int forkHandlers = ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    (void)forkHandlers; // without them a child only forgets at its next call here
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    MachineLockAnswer answer;
    const std::string root = GetSandboxRoot();
    answer.path = root + "/" + kMachineLockFileName;
    ForgetInherited(lock);
    if (lock.descriptor >= 0 && lock.path == answer.path) {
        answer.outcome = MachineLockAnswer::Held;
        return answer;
    }
    ReleaseLocked(lock);
    // The folder first. A holder that ends between the refusal and the
    // question leaves it free: try again, a few times.
    OwnedDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        answer.error = errno;
        answer.path = root;
        return answer;
    }
    for (int attempt = 0;; ++attempt) {
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) == 0) {
            break;
        }
        if (errno != EWOULDBLOCK) {
            answer.error = errno;
            answer.path = root;
            return answer;
        }
        answer.holder = HolderOf(answer.path, folder.Get());
        if (answer.holder != 0 || attempt == 2) {
            answer.outcome = MachineLockAnswer::HeldByOther; // holder 0: not known
            return answer;
        }
    }
    // Never through a link (a run as root would truncate its target), never
    // waiting on a FIFO, and only a regular file.
    OwnedDescriptor file(OpenMachineFile(answer.path, O_RDWR | O_CREAT, answer.error, answer.cause));
    if (file.Get() < 0) {
        return answer;
    }
    std::string path = answer.path; // made before the locks are handed over
    // An earlier run's record lock on the file (it knows no folder lock).
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock take = WholeFile(F_WRLCK);
        if (::fcntl(file.Get(), F_SETLK, &take) == 0) {
            WriteHolder(file.Get());
            lock.path.swap(path);
            lock.folder = folder.HandOver();
            lock.descriptor = file.HandOver();
            lock.owner = ::getpid();
            answer.outcome = MachineLockAnswer::Held;
            bool (*hook)(std::string&, std::string&) = takenHook.load();
            std::string state;
            bool stateRead = true;
            try {
                stateRead = hook == nullptr || hook(state, answer.cause);
            } catch (...) {
                ReleaseLocked(lock); // not held by a run that never got its answer
                throw;
            }
            if (!stateRead) {
                ReleaseLocked(lock);
                answer.outcome = MachineLockAnswer::StateUnreadable;
                answer.path = state;
            }
            return answer;
        }
        if (errno != EAGAIN && errno != EACCES) {
            answer.error = errno;
            return answer;
        }
        struct flock question = WholeFile(F_WRLCK);
        if (::fcntl(file.Get(), F_GETLK, &question) != 0) {
            answer.error = errno;
            return answer;
        }
        if (question.l_type != F_UNLCK) {
            answer.outcome = MachineLockAnswer::HeldByOther;
            answer.holder = static_cast<long>(question.l_pid);
            return answer; // this process holds no lock on the file
        }
    }
    answer.error = EAGAIN;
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
