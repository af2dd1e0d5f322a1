#include "platform/process/machine_lock.h"
#include "platform/process/machine_lock_taken.h"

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
// tells a refused process who holds the machine); with the computer's lock
// set, a flock of that file too.
struct HeldLock {
    std::mutex guard;
    int folder = -1;     // the sandbox folder, flocked
    int computer = -1;   // the computer's lock file, flocked; -1: none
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
// parent's lock alone), but a flock (the folder's, the computer's) belongs
// to the open file the two share and lasts until both closed it (or it is
// unlocked: the holder's release), so the child closes its copies, never
// unlocking them: that would let the parent's lock go.
void ForgetInherited(HeldLock& lock) {
    if ((lock.descriptor >= 0 || lock.folder >= 0 || lock.computer >= 0) && lock.owner != ::getpid()) {
        for (int* descriptor : {&lock.descriptor, &lock.computer, &lock.folder}) {
            if (*descriptor >= 0) {
                ::close(*descriptor);
            }
            *descriptor = -1;
        }
        std::string().swap(lock.path);
    }
}

// Lets a flock go for every copy of its descriptor, then closes it.
void Unflock(int& descriptor) {
    if (descriptor >= 0) {
        ::flock(descriptor, LOCK_UN);
        ::close(descriptor);
        descriptor = -1;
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
    // The folder last: a run that finds it free finds the others free too.
    // Each flock is unlocked before it is closed: it belongs to the open
    // file, which a forked child shares until it closed its copy (at the
    // fork, in the child's own time: the parent may go on first; or never,
    // for a child made without the fork handlers); unlocking lets it go for
    // every copy, so no child holds the machine once its holder let it go.
    Unflock(lock.computer);
    Unflock(lock.folder);
    std::string().swap(lock.path); // nothing left on the heap once let go
}

// The process holding the flock of the open file (the folder, the
// computer's lock), as the kernel's list of locks names it ("1: FLOCK
// ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"); 0 when none is
// listed, /proc is not there, or the holder's id is not visible from here
// (another pid namespace).
long FlockHolder(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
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
    return FlockHolder(folder);
}

// Takes the flock of `descriptor` without waiting: true when taken. Else
// false: HeldByOther with the holder `holder()` names (asked again, a few
// times, when it names none: a holder that ends between the refusal and the
// question leaves the lock free), or the errno when it cannot be locked.
template <class Holder> bool TakeFlock(int descriptor, Holder holder, MachineLockAnswer& answer) {
    for (int attempt = 0;; ++attempt) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            answer.error = errno;
            return false;
        }
        answer.holder = holder();
        if (answer.holder != 0 || attempt == 2) {
            answer.outcome = MachineLockAnswer::HeldByOther; // holder 0: not known
            return false;
        }
    }
}

// The computer's lock file, open for reading (made when absent): a regular
// file, never opened through a link. A file that is there is opened without
// O_CREAT: in a sticky folder every user writes (/run/lock) the kernel may
// refuse an open with O_CREAT of a file another user made, even to root
// (fs.protected_regular).
int OpenComputerLock(const std::string& path, int& error, std::string& cause) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int descriptor = OpenMachineFile(path, O_RDONLY, error, cause);
        if (descriptor >= 0 || error != ENOENT || !cause.empty()) {
            return descriptor;
        }
        descriptor = OpenMachineFile(path, O_RDONLY | O_CREAT | O_EXCL, error, cause, 0644);
        if (descriptor >= 0) {
            if (::fchmod(descriptor, 0644) != 0) {
                // whatever the umask left: this user's runs lock it all the same
            }
            return descriptor;
        }
        if (error != EEXIST || !cause.empty()) {
            return -1;
        }
        // Made by another run meanwhile: that one is opened.
    }
    return -1;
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
    void Reset(int descriptor) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = descriptor;
    }

private:
    int descriptor_;
};

std::atomic<const char*> computerLock{nullptr};

} // namespace

void SetComputerLock(const char* path) {
    computerLock.store(path);
}

const char* ComputerLockPath() {
    return computerLock.load();
}

MachineLockAnswer TakeMachineLock() {
    static const int forkHandlers = ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    (void)forkHandlers; // without them a child only forgets at its next call here
    HeldLock& lock = Lock();
    std::lock_guard<std::mutex> hold(lock.guard);
    MachineLockAnswer answer;
    const std::string root = GetSandboxRoot();
    const char* const computerPath = computerLock.load();
    answer.path = root + "/" + kMachineLockFileName;
    ForgetInherited(lock);
    if (lock.descriptor >= 0 && lock.path == answer.path && (computerPath == nullptr || lock.computer >= 0)) {
        answer.outcome = MachineLockAnswer::Held;
        return answer;
    }
    ReleaseLocked(lock);
    // The folder first.
    OwnedDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        answer.error = errno;
        answer.path = root;
        return answer;
    }
    const std::string lockPath = answer.path;
    if (!TakeFlock(folder.Get(), [&] { return HolderOf(lockPath, folder.Get()); }, answer)) {
        if (answer.outcome != MachineLockAnswer::HeldByOther) {
            answer.path = root;
        }
        return answer;
    }
    // Then the computer's, when its devices are the computer's.
    OwnedDescriptor computer(-1);
    if (computerPath != nullptr) {
        answer.path = computerPath;
        computer.Reset(OpenComputerLock(answer.path, answer.error, answer.cause));
        if (computer.Get() < 0 ||
            !TakeFlock(computer.Get(), [&] { return FlockHolder(computer.Get()); }, answer)) {
            return answer;
        }
        answer.path = lockPath;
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
            lock.computer = computer.HandOver();
            lock.descriptor = file.HandOver();
            lock.owner = ::getpid();
            answer.outcome = MachineLockAnswer::Held;
            AskMachineTakenHook(answer, [&lock] { ReleaseLocked(lock); });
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
