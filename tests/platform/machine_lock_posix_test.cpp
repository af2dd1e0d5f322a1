// What a process's copies, its load and unload and the lock's own file do
// to the machine lock on a POSIX system: a forked or cloned child, a
// process's whole life in a fork of its own, a lock or state file replaced
// by a link, a FIFO or a folder.
#include "platform/host_files.h"
#include "platform/path_map.h"
#include "platform/process/environment.h"
#include "platform/process/load_settings.h"
#include "platform/process/machine_lock.h"
#include "platform/process/module_entry.h"
#include "platform/sim/machine.h"
#include "tests/platform/machine_lock_fixture.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using MachineLockTests::CountTaken;
using MachineLockTests::MachineLockTest;
using MachineLockTests::takenCount;
using Platform::MachineLockAnswer;
using TestSupport::MachineLockHolder;

// The lock file removed or replaced (a cleaner of old files in a temporary
// folder, a person) while a process holds the machine: the machine stays
// held, the other process is refused and told who holds it, whichever of the
// two holds it; what was put at the name is left as it is, and once the
// holder lets go the next process gets the machine.
struct ChangedLockFileCase {
    const char* name;
    std::function<int(const std::string& lock, const std::string& outside)> change; // 0 when done
    const char* left; // the text left at the name; null: nothing readable there
    bool takenAfter;  // a process gets the machine once the holder let go
};

TEST_F(MachineLockTest, ARemovedOrReplacedLockFileLeavesTheMachineHeld) {
    const std::string outside = root_ + "/outside.txt";
    std::ofstream(outside) << "another file's text\n";
    const ChangedLockFileCase cases[] = {
        {"removed",
         [](const std::string& lock, const std::string&) { return ::unlink(lock.c_str()); },
         nullptr, true},
        {"replaced by a new file",
         [](const std::string& lock, const std::string&) {
             std::ofstream(lock + ".new") << "a new file\n";
             return ::rename((lock + ".new").c_str(), lock.c_str());
         },
         "a new file\n", true},
        {"replaced by a link to a file outside",
         [](const std::string& lock, const std::string& target) {
             return ::unlink(lock.c_str()) == 0 ? ::symlink(target.c_str(), lock.c_str()) : -1;
         },
         nullptr, false},
        {"replaced by a folder",
         [](const std::string& lock, const std::string&) {
             return ::unlink(lock.c_str()) == 0
                        ? (Platform::HostFiles::MakeFolder(lock, 0755) ? 0 : -1)
                        : -1;
         },
         nullptr, false},
    };
    for (const ChangedLockFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = root_ + "/" + std::to_string(&c - cases);
        {
            // This process holds the machine.
            SCOPED_TRACE("held here");
            std::filesystem::create_directories(root + "/here");
            Platform::SetSandboxRoot(root + "/here");
            ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
            ASSERT_EQ(c.change(root + "/here/vask-machine.lock", outside), 0)
                << std::strerror(errno);
            MachineLockHolder other(root + "/here");
            EXPECT_EQ(other.Outcome(), MachineLockAnswer::HeldByOther);
            EXPECT_EQ(other.Holder(), static_cast<long>(::getpid()));
            EXPECT_TRUE(Platform::HoldsMachineLockOf(root + "/here"));
            EXPECT_EQ(Platform::TakeMachineLock().outcome,
                      MachineLockAnswer::Held); // still its own
            Platform::ReleaseMachineLock();
            if (c.left != nullptr) {
                std::ifstream in(root + "/here/vask-machine.lock");
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()),
                          c.left);
            }
            MachineLockHolder next(root + "/here");
            EXPECT_EQ(next.Holds(), c.takenAfter);
        }
        {
            // Another process holds the machine.
            SCOPED_TRACE("held by another");
            std::filesystem::create_directories(root + "/there");
            Platform::SetSandboxRoot(root + "/there");
            MachineLockHolder other(root + "/there");
            ASSERT_TRUE(other.Holds());
            ASSERT_EQ(c.change(root + "/there/vask-machine.lock", outside), 0)
                << std::strerror(errno);
            MachineLockAnswer refused = Platform::TakeMachineLock();
            EXPECT_EQ(refused.outcome, MachineLockAnswer::HeldByOther);
            EXPECT_EQ(refused.holder, static_cast<long>(other.Pid()));
            EXPECT_FALSE(Platform::HoldsMachineLockOf(root + "/there"));
            if (c.left != nullptr) {
                std::ifstream in(root + "/there/vask-machine.lock");
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()),
                          c.left);
            } else if (std::string(c.name) == "removed") {
                EXPECT_FALSE(std::filesystem::exists(root + "/there/vask-machine.lock"))
                    << "made by the refused";
            }
            other.Kill();
            EXPECT_EQ(Platform::TakeMachineLock().outcome == MachineLockAnswer::Held, c.takenAfter);
            Platform::ReleaseMachineLock();
        }
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "another file's text\n");
}
// A child forked from the holder that lives on without asking for the
// machine holds nothing of it: once the holder lets go, the next process
// gets the machine while the child still runs.
TEST_F(MachineLockTest, AForkedChildHoldsNothing) {
    ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
    int wait[2];
    ASSERT_EQ(::pipe(wait), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(wait[1]);
        char end = 0;
        ::_exit(::read(wait[0], &end, 1) == 0 ? 0 : 1); // until the test closes the pipe
    }
    ::close(wait[0]);
    {
        MachineLockHolder other(root_);
        EXPECT_EQ(other.Outcome(), MachineLockAnswer::HeldByOther);
        EXPECT_EQ(other.Holder(), static_cast<long>(::getpid()));
    }
    Platform::ReleaseMachineLock();
    {
        MachineLockHolder next(root_);
        EXPECT_TRUE(next.Holds()) << "refused, told of process " << next.Holder();
    }
    ::close(wait[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
// A child that still has its copy of the folder's descriptor when the
// holder lets go: one the fork handlers have not yet run in (under load the
// parent may go on first), or one made without them (a clone of the
// process straight from the system). It holds nothing all the same: the
// holder's release undoes the folder's lock for every copy of its
// descriptor, so the next process gets the machine while the child still
// keeps its copy. Deterministic: the child, made by the system call itself,
// never runs the handlers.
TEST_F(MachineLockTest, AChildStillKeepingItsCopyHoldsNothingOnceTheHolderLetsGo) {
    computer_ = root_ + "/vaskflash.lock";
    for (const char* computer : {static_cast<const char*>(nullptr), computer_.c_str()}) {
        SCOPED_TRACE(computer != nullptr ? "with the computer's lock" : "the sandbox's lock alone");
        Platform::SetComputerLock(computer);
        ASSERT_EQ(Platform::TakeMachineLock().outcome, MachineLockAnswer::Held);
        int wait[2];
        ASSERT_EQ(::pipe(wait), 0);
        const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(wait[1]);
            char end = 0;
            ::syscall(SYS_exit_group,
                      ::read(wait[0], &end, 1) == 0 ? 0 : 1); // until the pipe is closed
        }
        ::close(wait[0]);
        Platform::ReleaseMachineLock();
        {
            MachineLockHolder next(root_);
            EXPECT_TRUE(next.Holds())
                << "refused, told of process " << next.Holder() << " (the child is " << child
                << ", this process " << ::getpid() << ")";
        }
        ::close(wait[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(static_cast<pid_t>(child), &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
// A computer's lock that is no regular file, or whose folder is missing:
// the run is refused naming it, holds nothing, never follows a link nor
// waits on a FIFO, and leaves what stands there as it is.
TEST_F(MachineLockTest, AComputersLockThatCannotBeTakenRefusesTheRun) {
    const std::string outside = root_ + "/outside.txt";
    std::ofstream(outside) << "another file's text\n";
    struct Case {
        const char* name;
        std::function<int(const std::string& lock)> make; // 0 when made
        int error;
        const char* cause;
    } cases[] = {
        {"no folder for it", nullptr, ENOENT, ""},
        {"a link to a file outside",
         [&outside](const std::string& lock) { return ::symlink(outside.c_str(), lock.c_str()); },
         ELOOP, "is a symbolic link, not a regular file"},
        {"a dangling link",
         [this](const std::string& lock) {
             return ::symlink((root_ + "/absent").c_str(), lock.c_str());
         },
         ELOOP, "is a symbolic link, not a regular file"},
        {"a FIFO", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0644); }, 0,
         "is a FIFO, not a regular file"},
        {"a folder",
         [](const std::string& lock) {
             return Platform::HostFiles::MakeFolder(lock, 0755) ? 0 : -1;
         },
         0, "is a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root_ + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(folder + "/sandbox");
        computer_ = folder + "/lock/vaskflash.lock";
        if (c.make) {
            std::filesystem::create_directories(folder + "/lock");
            ASSERT_EQ(c.make(computer_), 0) << std::strerror(errno);
        }
        Platform::SetSandboxRoot(folder + "/sandbox");
        Platform::SetComputerLock(computer_.c_str());
        MachineLockAnswer answer = Platform::TakeMachineLock();
        EXPECT_EQ(answer.outcome, MachineLockAnswer::Failed);
        EXPECT_EQ(answer.path, computer_);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.cause, c.cause);
        EXPECT_FALSE(Platform::HoldsMachineLockOf(folder + "/sandbox"));
        EXPECT_FALSE(std::filesystem::exists(root_ + "/absent"));
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "another file's text\n");
}
// A lock file that cannot be opened or locked, or that is no regular file:
// the answer says why, the process holds nothing (so it may write nothing of
// the machine), and a link is never followed: its target keeps its text, a
// dangling link's target is not made.
TEST_F(MachineLockTest, ALockThatCannotBeTakenIsNotHeld) {
    const std::string outside = root_ + "/outside.txt";
    const std::string absent = root_ + "/absent.txt";
    std::ofstream(outside) << "another file's text\n";
    struct Case {
        const char* name;
        std::string root;
        std::function<int(const std::string& lock)> make; // 0 when made
        int error;
        std::string cause;
    } cases[] = {
        {"no sandbox folder", root_ + "/missing", nullptr, ENOENT, ""},
        {"a folder at the lock path", root_ + "/folder",
         [](const std::string& lock) {
             return Platform::HostFiles::MakeFolder(lock, 0755) ? 0 : -1;
         },
         EISDIR, "is a folder, not a regular file"},
        {"a link to a file outside", root_ + "/link",
         [&outside](const std::string& lock) { return ::symlink(outside.c_str(), lock.c_str()); },
         ELOOP, "is a symbolic link, not a regular file"},
        {"a dangling link", root_ + "/dangling",
         [&absent](const std::string& lock) { return ::symlink(absent.c_str(), lock.c_str()); },
         ELOOP, "is a symbolic link, not a regular file"},
        {"a FIFO", root_ + "/fifo",
         [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0644); }, 0,
         "is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make) {
            std::filesystem::create_directories(c.root);
            ASSERT_EQ(c.make(c.root + "/vask-machine.lock"), 0) << std::strerror(errno);
        }
        Platform::SetSandboxRoot(c.root);
        MachineLockAnswer answer = Platform::TakeMachineLock();
        EXPECT_EQ(answer.outcome, MachineLockAnswer::Failed);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.cause, c.cause);
        EXPECT_FALSE(Platform::HoldsMachineLockOf(c.root));
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "another file's text\n");
    EXPECT_FALSE(std::filesystem::exists(absent));
}
// The library's unload (ModuleEntry's end) in a process of its own: the
// machine's files are written only by a process that holds the machine for a
// run, and the unload never takes the lock, whether the process was refused,
// could not lock, or never ran; the other run's files stay as they are.
struct UnloadCase {
    const char* name;
    bool holderAtLoad;                 // another process holds the machine
    bool holderEndsFirst;              // and ends before this one unloads
    bool folderAtLockPath;             // the lock cannot be taken at all
    bool runs;                         // this process asks for the machine (a query or Install)
    MachineLockAnswer::Outcome answer; // what it is told
};

// What the child found wrong, as bits of its exit status.
enum UnloadFault {
    kNoMachine = 1,     // no machine installed at load: nothing would be written
    kWrongAnswer = 2,   // the lock's answer was not the case's
    kTakenAtUnload = 4, // the unload took the lock
};

int UnloadInChild(const UnloadCase& c, const std::string& root) {
    Platform::SetSandboxRoot(root);
    Platform::UnsetEnvironmentText("VASK_MACHINE");
    int faults = 0;
    std::unique_ptr<MachineLockHolder> other;
    if (c.holderAtLoad) {
        other.reset(new MachineLockHolder(root));
    }
    std::unique_ptr<Platform::ModuleEntry> library(new Platform::ModuleEntry(nullptr, nullptr));
    if (!Platform::Sim::InstalledMachine()) {
        faults |= kNoMachine;
    }
    if (c.runs && Platform::TakeMachineLock().outcome != c.answer) {
        faults |= kWrongAnswer;
    }
    if (c.holderEndsFirst) {
        other->Kill();
    }
    Platform::SetMachineTakenHook(&CountTaken);
    takenCount = 0;
    library.reset();
    if (takenCount != 0) {
        faults |= kTakenAtUnload;
    }
    return faults;
}

TEST_F(MachineLockTest, OnlyTheHolderWritesTheMachinesFilesAtUnload) {
    const UnloadCase cases[] = {
        {"refused, the holder still running", true, false, false, true,
         MachineLockAnswer::HeldByOther},
        {"refused, the holder ended first", true, true, false, true,
         MachineLockAnswer::HeldByOther},
        {"loaded while another held it, never ran", true, true, false, false,
         MachineLockAnswer::Failed},
        {"never ran", false, false, false, false, MachineLockAnswer::Failed},
        {"a folder at the lock path", false, false, true, true, MachineLockAnswer::Failed},
        {"held for a run: it writes", false, false, false, true, MachineLockAnswer::Held},
    };
    // What the other run left: not a state this process could have made (a
    // place no device of this machine has), but one it reads.
    const std::string otherState = "\\\\.\\Scsi9:/SAS:0000000000000000 9.99\n";
    const std::string otherRequests = "requests 12\n";
    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = root_ + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(root);
        if (c.folderAtLockPath) {
            std::filesystem::create_directories(root + "/vask-machine.lock");
        }
        std::ofstream(root + "/" + Platform::kMachineStateFileName) << otherState;
        std::ofstream(root + "/" + Platform::kRequestCountFileName) << otherRequests;

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(UnloadInChild(c, root));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no machine, 2: wrong answer, 4: taken at unload";

        auto read = [&root](const char* name) {
            std::ifstream in(root + "/" + name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        };
        const bool holds = c.answer == MachineLockAnswer::Held;
        EXPECT_EQ(read(Platform::kMachineStateFileName) == otherState, !holds);
        EXPECT_EQ(read(Platform::kRequestCountFileName) == otherRequests, !holds);
        if (holds) {
            EXPECT_EQ(read(Platform::kRequestCountFileName).rfind("requests 0\n", 0), 0u);
        }
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) << name;
        }
    }
}
// The library loaded where the machine's state file is no regular file, too
// large or holds a line the machine cannot read: the load neither hangs, nor reads without end, nor
// throws; a run that takes the machine is refused, naming the file, and holds nothing; the unload
// writes nothing and the entry stays as it was. Each case runs in a process of its own (the load
// settings apply once per process); a child that hangs is ended by an alarm and fails the case.
struct StateFileCase {
    const char* name;
    std::function<int(const std::string& state)> make; // 0 when made
    const char* cause; // null: a regular state file, the run holds the machine
};

// What the child found wrong, as bits of its exit status.
enum StateFileFault {
    kStateAnswer = 1, // the lock's answer was not the case's
    kStateCause = 2,  // the refusal did not name the file or its cause
    kStateHeld = 4,   // a refused process holds the machine
};

int TakeWithStateFileInChild(const StateFileCase& c, const std::string& root) {
    ::alarm(60); // real time, only against a load or take that never returns
    Platform::SetSandboxRoot(root);
    Platform::UnsetEnvironmentText("VASK_MACHINE");
    std::unique_ptr<Platform::ModuleEntry> library(new Platform::ModuleEntry(nullptr, nullptr));
    MachineLockAnswer answer = Platform::TakeMachineLock();
    int faults = 0;
    const auto expected =
        c.cause == nullptr ? MachineLockAnswer::Held : MachineLockAnswer::StateUnreadable;
    if (answer.outcome != expected) {
        faults |= kStateAnswer;
    }
    if (c.cause != nullptr) {
        if (answer.path != root + "/" + Platform::kMachineStateFileName ||
            answer.cause != c.cause) {
            faults |= kStateCause;
        }
        if (Platform::HoldsMachineLockOf(root)) {
            faults |= kStateHeld;
        }
    }
    library.reset();
    return faults;
}

TEST_F(MachineLockTest, AStateFileThatCannotBeReadRefusesTheRun) {
    const std::string outside = root_ + "/outside.txt";
    const std::string outsideText = "\\\\.\\Scsi0:/CISS:0000000000001001 1.00\n";
    std::ofstream(outside) << outsideText;
    const StateFileCase cases[] = {
        {"a regular file", [](const std::string& state) { return std::ofstream(state) ? 0 : -1; },
         nullptr},
        {"a folder",
         [](const std::string& state) {
             return Platform::HostFiles::MakeFolder(state, 0755) ? 0 : -1;
         },
         "is a folder, not a regular file"},
        {"a FIFO", [](const std::string& state) { return ::mkfifo(state.c_str(), 0644); },
         "is a FIFO, not a regular file"},
        {"a link to /dev/zero",
         [](const std::string& state) { return ::symlink("/dev/zero", state.c_str()); },
         "is a symbolic link, not a regular file"},
        {"a link to a state file outside",
         [&outside](const std::string& state) { return ::symlink(outside.c_str(), state.c_str()); },
         "is a symbolic link, not a regular file"},
        {"larger than the limit",
         [](const std::string& state) {
             std::ofstream{state}.close();
             return ::truncate(state.c_str(),
                               static_cast<off_t>(Platform::kMachineStateFileLimit) + 1);
         },
         "is larger than 1024 KiB"},
        // Read at load it would have left the machine at factory revisions.
        {
            "a line the machine cannot read",
            [](const std::string& state) {
                std::ofstream(state)
                    << "\\\\.\\Scsi0:/CISS:0000000000001001 2.00\r\n\r\nmalformed\r\n";
                return 0;
            },
            "line 3: no blank between the place and the revision"},
        // A place no device has would be passed over, its processor left at
        // its factory revision.
        {"a NUL in a place",
         [](const std::string& state) {
             std::ofstream(state, std::ios::binary)
                 << "\\\\.\\Scsi0:/CISS:0000000000001001 2.00\n"
                 << "\\\\.\\Scsi0:/CISS:00000000" << '\0' << "00001101 2.00\n";
             return 0;
         },
         "line 2: the place holds a control character (0x00 at column 25)"},
        {"a byte-order mark before a later line",
         [](const std::string& state) {
             std::ofstream(state, std::ios::binary)
                 << "\xEF\xBB\xBF\\\\.\\Scsi0:/CISS:0000000000001001 2.00\n"
                    "\xEF\xBB\xBF\\\\.\\Scsi0:/CISS:0000000000001101 2.00\n";
             return 0;
         },
         "line 2: the place holds a byte-order mark (EF BB BF at column 1; one is read only before "
         "the first "
         "line)"},
    };
    for (const StateFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = root_ + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(root);
        const std::string state = root + "/" + Platform::kMachineStateFileName;
        ASSERT_EQ(c.make(state), 0) << std::strerror(errno);
        struct stat before {};
        ASSERT_EQ(::lstat(state.c_str(), &before), 0);
        auto text = [&state] {
            std::ifstream in(state, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        };
        const bool regular = S_ISREG(before.st_mode);
        const std::string textBefore = regular ? text() : std::string();

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(TakeWithStateFileInChild(c, root));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong answer, 2: wrong cause or file, 4: held";

        if (c.cause != nullptr) {
            // Nothing written in its place: the same entry, the same kind.
            struct stat after {};
            ASSERT_EQ(::lstat(state.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (regular) {
                EXPECT_EQ(text(), textBefore) << "the file's text is kept";
            }
            EXPECT_FALSE(std::filesystem::exists(root + "/" + Platform::kRequestCountFileName));
        }
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              outsideText);
}

} // namespace
