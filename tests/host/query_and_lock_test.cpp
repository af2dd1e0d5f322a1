// How a run behaves when another run holds the machine: the real host on
// the default machine, asserting on what the component prints ("Install
// text:", "Install returned:", the callback's and standard error's lines)
// and on what the run left in its folder. Processes that load the library
// without running (or are refused the machine) are forked children that load
// the built library themselves.
#include "host/component_loader.h"
#include "host_run.h"
#include "platform/process/environment.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

void ExpectClean(const HostRun& run) {
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
}

bool Holds(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Another process holds the machine (a child that took the lock through the
// platform): the status query and Install refuse at once, say so, flash and
// write nothing; once that process is killed the next run flashes.
TEST(TwoRunsOnOneMachine, TheSecondRefusesAndAKilledHolderLeavesNoLock) {
    RunFolder folder;
    TestSupport::MachineLockHolder other((folder.Path() / "sandbox").string());
    ASSERT_TRUE(other.Holds());
    const std::string message =
        "another run is using this machine, process " + std::to_string(other.Pid()) + "\n";

    HostRun queried = folder.Run({});
    ExpectClean(queried);
    EXPECT_TRUE(Holds(queried.err, message)) << queried.err;
    EXPECT_TRUE(Holds(queried.out, "Install status: 7\n")) << queried.out;
    EXPECT_FALSE(Holds(queried.out, "Versions found")) << queried.out; // it looked at nothing
    EXPECT_FALSE(Holds(queried.out, "Install Started")) << queried.out;
    EXPECT_EQ(queried.exitCode, 1) << queried.out;
    EXPECT_TRUE(Holds(queried.out, "Result: failed\n")) << queried.out;

    HostRun discovery = folder.Run({"/d", "out.xml"});
    ExpectClean(discovery);
    EXPECT_TRUE(Holds(discovery.err, message)) << discovery.err;
    EXPECT_TRUE(Holds(discovery.out, "Install Started\n\n" + message))
        << discovery.out; // the callback
    EXPECT_TRUE(
        Holds(discovery.out, "Install text:Install Started\n\n\nError\n\nInstall Finished\n"))
        << discovery.out;
    EXPECT_TRUE(Holds(discovery.out, "Install returned: 0\n")) << discovery.out;
    EXPECT_FALSE(Holds(discovery.out, "Versions found")) << discovery.out;
    EXPECT_EQ(discovery.exitCode, 1) << discovery.out;

    // Nothing of either run in the folder: no log, report, machine state.
    for (const char* name :
         {"sandbox/c/vlmsystem/log/R2470.log", "discover.xml", "out.xml", "vasklog.txt",
          "sandbox/vask-machine-state.txt", "sandbox/vask-requests.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / name)) << name;
    }

    other.Kill();
    HostRun next = folder.Run({});
    ExpectClean(next);
    EXPECT_TRUE(Holds(next.out, "Install status: 2\n")) << next.out << next.err;
    EXPECT_TRUE(Holds(next.out, "Install returned: 2\n")) << next.out;
    EXPECT_EQ(next.exitCode, 3) << next.out;
    auto state = HostTest::ReadMachineState(folder);
    ASSERT_FALSE(state.empty());
    size_t flashed = 0;
    for (const auto& processor : state) {
        flashed += processor.second == "2.00";
    }
    EXPECT_GT(flashed, 0u);
}

// Why the folder cannot be used by another user (every folder above it must
// let others through); empty when it can.
std::string NotReachableByOthers(const std::filesystem::path& folder) {
    for (std::filesystem::path above = folder.parent_path();; above = above.parent_path()) {
        struct stat status {};
        if (::stat(above.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return "the run folder " + folder.string() + " lies under " + above.string() +
                   ", which other users cannot enter: set TMPDIR to a folder they can";
        }
        if (above == above.root_path()) {
            return "";
        }
    }
}

// Later runs of the folder run the host as the user "nobody": a copy of the
// host and the library in the folder (the build tree need not be reachable),
// started through setpriv, and every folder of the run folder open to it.
void RunAsNobody(RunFolder& folder) {
    const std::filesystem::path& path = folder.Path();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_directory()) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
        }
    }
    std::filesystem::permissions(path, std::filesystem::perms::all);
    const std::filesystem::perms program =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
        std::filesystem::perms::others_exec;
    std::filesystem::copy_file(VASK_HOST_PROGRAM, path / "vaskflash-host");
    std::filesystem::copy_file(VASK_COMPONENT_LIBRARY, path / "libvaskflash.so");
    std::filesystem::permissions(path / "vaskflash-host", program);
    std::filesystem::permissions(path / "libvaskflash.so", program);
    folder.Write("as-nobody.sh",
                 "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                     (path / "vaskflash-host").string() + " \"$@\"\n");
    std::filesystem::permissions(path / "as-nobody.sh", program);
    folder.SetProgram((path / "as-nobody.sh").string());
    folder.SetEnvironment("VASK_LIBRARY", (path / "libvaskflash.so").string());
}

// A lock that cannot be taken (as a read-only /run/lock refuses a
// container's run) is the computer's set-up: exit 5, "setup-error", the lock
// and its cause in the document's error, nothing flashed. Another run
// holding the machine stays a failed run with no error. The host's own
// check refuses a lock file it can see is wrong before anything runs, so the
// lock goes wrong after it: while the host waits to say "Install status: 7"
// (the query refused by another run), the holder ends and a folder takes the
// lock file's place, and "-f" calls Install. A lock file the run may not
// open (mode 000, another user's) is refused by the install-status query and
// by "-q" too: run as root, the host then runs as "nobody".
TEST(TwoRunsOnOneMachine, ALockThatCannotBeTakenIsASetUpErrorAndAHeldOneAFailure) {
    struct Row {
        const char* name;
        bool held;                          // else the lock cannot be taken
        bool query;                         // else Install, with -f
        std::vector<std::string> arguments; // besides the road's own
    } rows[] = {
        {"cannot be taken, Install", false, false, {}},
        {"cannot be taken, the query", false, true, {}},
        {"cannot be taken, -q", false, true, {"-q"}},
        {"held by another run, Install", true, false, {}},
        {"held by another run, the query", true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        folder.KillAfter(120);
        if (!row.held && row.query && ::geteuid() == 0) {
            // Root opens a lock file of any mode.
            const std::string unreachable = NotReachableByOthers(folder.Path());
            if (!unreachable.empty()) {
                std::printf("(%s: left out: %s)\n", row.name, unreachable.c_str());
                continue;
            }
            RunAsNobody(folder);
        }
        const std::filesystem::path lockPath = folder.Path() / "sandbox/vask-machine.lock";
        std::unique_ptr<TestSupport::MachineLockHolder> other(
            new TestSupport::MachineLockHolder((folder.Path() / "sandbox").string()));
        ASSERT_TRUE(other->Holds());
        HostRun run;
        if (row.query) {
            if (!row.held) {
                other->Kill();
                std::filesystem::permissions(lockPath, std::filesystem::perms::none);
            }
            std::vector<std::string> arguments = row.arguments;
            arguments.push_back("--json=report.json");
            run = folder.Run(arguments);
        } else {
            run = folder.RunWithOutputHeld({"-f", "--json=report.json"}, "",
                                           "another run is using this machine", [&](pid_t) {
                                               if (!row.held) {
                                                   other->Kill();
                                                   std::filesystem::remove(lockPath);
                                                   std::filesystem::create_directory(lockPath);
                                               }
                                           });
        }
        ExpectClean(run);
        const nlohmann::json document = nlohmann::json::parse(folder.Read("report.json"));
        if (row.held) {
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_TRUE(Holds(run.out, "Result: failed\n")) << run.out;
            EXPECT_EQ(document["result"], "failed");
            EXPECT_TRUE(document["error"].is_null()) << document.dump(2);
        } else {
            const std::string said = "cannot lock this machine (" + lockPath.string() + "): ";
            EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
            EXPECT_TRUE(Holds(run.out, "Result: setup-error\n")) << run.out;
            const size_t at = run.err.find(said);
            ASSERT_NE(at, std::string::npos) << run.err;
            const std::string problem = run.err.substr(at, run.err.find('\n', at) - at);
            EXPECT_GT(problem.size(), said.size()) << "no cause: " << run.err;
            EXPECT_EQ(document["result"], "setup-error");
            EXPECT_EQ(document["exit_status"], 5);
            EXPECT_EQ(document["error"], problem) << document.dump(2);
        }
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-requests.txt"));
        if (std::filesystem::is_directory(lockPath)) {
            std::filesystem::remove(lockPath);
        }
    }
}

// The lock file removed or replaced while a run is stopped at a chosen
// request (a cleaner of old files in a temporary folder), then a second host
// started on the same sandbox: it is refused, naming the first run's
// process, and flashes nothing; the first goes on and flashes the machine
// once.
struct ChangedLockFileRow {
    const char* name;
    bool duringInstall; // else during the install-status query
    bool replace;       // a new file put at the name, else the file removed
};

TEST(TwoRunsOnOneMachine, ALockFileRemovedOrReplacedDuringARunStillKeepsTheSecondOut) {
    const size_t thirdDownload = HostTest::ThirdDownloadOfADefaultRun();
    ASSERT_NE(thirdDownload, 0u);
    const size_t inTheStatusQuery = 10;

    const ChangedLockFileRow rows[] = {
        {"removed during Install", true, false},
        {"replaced during Install", true, true},
        {"removed during the status query", false, false},
    };
    for (const ChangedLockFileRow& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        folder.KillAfter(120);
        // The second host: a run folder of its own, the first's sandbox.
        RunFolder secondFolder;
        secondFolder.KillAfter(120);
        secondFolder.SetEnvironment("VASK_SANDBOX", (folder.Path() / "sandbox").string());
        const std::filesystem::path lock = folder.Path() / "sandbox/vask-machine.lock";
        std::string holder;
        HostRun second;
        const HostRun first = folder.RunStoppedOnce(
            {}, HostTest::StopAtRequest(row.duringInstall ? thirdDownload : inTheStatusQuery), [&] {
                holder = folder.Read("sandbox/vask-machine.lock");
                ASSERT_TRUE(std::filesystem::remove(lock));
                if (row.replace) {
                    folder.Write("sandbox/vask-machine.lock", "");
                }
                second = secondFolder.Run({});
            });
        ExpectClean(first);
        ExpectClean(second);
        ASSERT_FALSE(holder.empty()) << "the holder did not write its process id";

        EXPECT_TRUE(Holds(second.err, "another run is using this machine, process " + holder))
            << second.err;
        EXPECT_TRUE(Holds(second.out, "Install status: 7\n")) << second.out;
        EXPECT_FALSE(Holds(second.out, "Versions found")) << second.out;
        EXPECT_FALSE(Holds(second.out, "Install Started")) << second.out;
        EXPECT_EQ(second.exitCode, 1) << second.out;
        EXPECT_TRUE(Holds(second.out, "Result: failed\n")) << second.out;

        // The first run flashed every processor, once, and says so.
        EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
        EXPECT_FALSE(Holds(first.err, "another run is using this machine")) << first.err;
        const HostTest::DeviceList list = HostTest::ReadDeviceList(first.out);
        EXPECT_FALSE(list.incomplete) << first.out;
        EXPECT_EQ(list.changed.size(), HostTest::kDefaultMachineOldRevisions.size()) << first.out;
        for (const auto& processor : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(processor.second, "2.00") << processor.first;
        }
    }
}

// Another process that loads the component library into itself: a forked
// child that sets the run folder's sandbox, loads the library (optionally as
// the unprivileged user "nobody" first), then on the test's word asks the
// install status (the query takes the machine lock) or unloads the library
// and ends. Deterministic: each step returns once the child answered.
// `library` is the library it loads: "nobody" needs a copy it can reach.
class LibraryProcess {
public:
    LibraryProcess(const RunFolder& folder, bool asNobody, const std::string& library) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            Serve(folder, asNobody, library, toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        int32_t loaded = 0;
        loaded_ = child_ > 0 && Receive(loaded) && loaded == 1;
    }
    ~LibraryProcess() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(to_);
        ::close(from_);
    }
    LibraryProcess(const LibraryProcess&) = delete;
    LibraryProcess& operator=(const LibraryProcess&) = delete;

    bool Loaded() const { return loaded_; }
    pid_t Pid() const { return child_; }

    // The install status the child's query answered (-1: no answer).
    int32_t QueryStatus() {
        int32_t status = -1;
        return Ask('q') && Receive(status) ? status : -1;
    }
    // Unloads the library (its detach, the platform's unload) and ends; true
    // when the child ended normally.
    bool UnloadAndEnd() {
        int32_t done = 0;
        bool unloaded = Ask('u') && Receive(done) && done == 1;
        int status = 0;
        unloaded = ::waitpid(child_, &status, 0) == child_ && unloaded && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        child_ = -1;
        return unloaded;
    }

private:
    [[noreturn]] static void Serve(const RunFolder& folder, bool asNobody, const std::string& path,
                                   int in, int out) {
        auto say = [out](int32_t value) {
            if (::write(out, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) {
                ::_exit(3);
            }
        };
        Platform::SetEnvironmentText("VASK_SANDBOX", (folder.Path() / "sandbox").c_str());
        Platform::SetEnvironmentText("VASK_VIRTUAL_TIME", "1");
        Platform::UnsetEnvironmentText("VASK_MACHINE");
        if (asNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            say(0);
            ::_exit(2);
        }
        Host::ComponentLibrary library;
        std::string error;
        if (!library.Load(path, error)) {
            say(0);
            ::_exit(2);
        }
        say(1);
        char command = 0;
        while (::read(in, &command, 1) == 1) {
            if (command == 'q') {
                std::vector<char16_t> record(Host::kInstallStatusUnits, 0);
                library.getProperty(5, record.data(), Host::kInstallStatusUnits, u"en");
                int32_t status = 0;
                std::memcpy(&status, record.data(), sizeof(status));
                say(status);
            } else if (command == 'u') {
                library.Unload();
                say(1);
                ::_exit(0);
            }
        }
        ::_exit(1);
    }
    bool Ask(char command) { return ::write(to_, &command, 1) == 1; }
    bool Receive(int32_t& value) {
        char* at = reinterpret_cast<char*>(&value);
        size_t left = sizeof(value);
        while (left > 0) {
            ssize_t got = ::read(from_, at, left);
            if (got <= 0) {
                return false;
            }
            at += got;
            left -= static_cast<size_t>(got);
        }
        return true;
    }

    pid_t child_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool loaded_ = false;
};

// A file's text and its identity (a rewrite through a temporary file gives
// the name another inode even with the same text).
struct FileSeen {
    std::string text;
    ino_t inode = 0;
    bool operator==(const FileSeen& other) const {
        return text == other.text && inode == other.inode;
    }
};

FileSeen See(const RunFolder& folder, const std::string& name) {
    FileSeen seen;
    seen.text = folder.Read(name);
    struct stat status {};
    if (::stat((folder.Path() / name).c_str(), &status) == 0) {
        seen.inode = status.st_ino;
    }
    return seen;
}

struct BystanderCase {
    const char* name;
    bool holder;           // another process holds the machine when it asks
    bool holderEndsFirst;  // and ends before it unloads
    bool folderAtLockPath; // its lock attempt fails: a folder where the lock file goes
    bool asNobody;         // its lock attempt fails: the lock file is root's, it runs as "nobody"
    bool asks;             // it asks the install status (else it never runs)
    int32_t status;        // what the status query answers it
};

// A process that loaded the library before a run flashed the machine, and
// that was refused the machine, could not lock it or never ran: its unload
// leaves the run's state file and request log as they are (the next run finds
// the machine flashed and rests), and takes no lock a third run could meet.
void ExpectTheBystanderWritesNothing(const BystanderCase& c) {
    SCOPED_TRACE(c.name);
    RunFolder folder;
    std::string library = VASK_COMPONENT_LIBRARY;
    if (c.asNobody) {
        // "nobody" must reach the run folder: every folder above it has to
        // be searchable by others (the build tree need not be, e.g. in a
        // home folder of mode 700, so it loads a copy of the library here).
        for (std::filesystem::path above = folder.Path().parent_path();;
             above = above.parent_path()) {
            struct stat status {};
            if (::stat(above.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
                GTEST_SKIP() << "the run folder " << folder.Path() << " lies under " << above
                             << ", which other users cannot enter: set TMPDIR to a folder they can";
            }
            if (above == above.root_path()) {
                break;
            }
        }
        // "nobody" loads the library and may write in the sandbox (so that
        // only the lock stops it), but cannot open root's lock file.
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);
        std::filesystem::permissions(folder.Path() / "sandbox", std::filesystem::perms::all);
        const std::filesystem::path copy = folder.Path() / "libvaskflash.so";
        std::filesystem::copy_file(VASK_COMPONENT_LIBRARY, copy);
        std::filesystem::permissions(
            copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
        library = copy.string();
    }
    LibraryProcess bystander(folder, c.asNobody, library);
    ASSERT_TRUE(bystander.Loaded());

    HostRun flashed = folder.Run({});
    ExpectClean(flashed);
    ASSERT_EQ(flashed.exitCode, 3) << flashed.out << flashed.err;
    const FileSeen state = See(folder, "sandbox/vask-machine-state.txt");
    const FileSeen requests = See(folder, "sandbox/vask-requests.txt");
    ASSERT_NE(state.text.find(" 2.00\n"), std::string::npos) << state.text;
    ASSERT_NE(requests.text.find(" scsi-0x3B "), std::string::npos);

    std::unique_ptr<TestSupport::MachineLockHolder> other;
    if (c.holder) {
        other.reset(new TestSupport::MachineLockHolder((folder.Path() / "sandbox").string()));
        ASSERT_TRUE(other->Holds());
    }
    const std::filesystem::path lockPath = folder.Path() / "sandbox/vask-machine.lock";
    if (c.folderAtLockPath) {
        std::filesystem::remove(lockPath);
        std::filesystem::create_directory(lockPath);
    }
    if (c.asks) {
        EXPECT_EQ(bystander.QueryStatus(), c.status);
    }
    if (c.holderEndsFirst) {
        other->Kill();
    }
    EXPECT_TRUE(bystander.UnloadAndEnd());
    EXPECT_TRUE(See(folder, "sandbox/vask-machine-state.txt") == state)
        << folder.Read("sandbox/vask-machine-state.txt");
    EXPECT_TRUE(See(folder, "sandbox/vask-requests.txt") == requests)
        << folder.Read("sandbox/vask-requests.txt").substr(0, 200);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "sandbox")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
    }

    other.reset();
    if (c.folderAtLockPath) {
        std::filesystem::remove(lockPath);
    }
    // The next run is not refused (naming the bystander) and finds the
    // machine as the flashing run left it: nothing to do.
    HostRun next = folder.Run({});
    ExpectClean(next);
    EXPECT_FALSE(Holds(next.err, "another run is using this machine")) << next.err;
    EXPECT_TRUE(Holds(next.out, "Install status: 1\n")) << next.out << next.err;
    EXPECT_EQ(next.exitCode, 0) << next.out;
}

TEST(TwoRunsOnOneMachine, AProcessThatDoesNotHoldTheMachineWritesNothingOfIt) {
    const BystanderCase cases[] = {
        {"refused, the holder still running", true, false, false, false, true, 7},
        {"refused, the holder ended first", true, true, false, false, true, 7},
        {"a folder at the lock path", false, false, true, false, true, 7},
        {"never ran", false, false, false, false, false, 0},
        {"never ran, a holder came and ended", true, true, false, false, false, 0},
    };
    for (const BystanderCase& c : cases) {
        ExpectTheBystanderWritesNothing(c);
    }
}

TEST(TwoRunsOnOneMachine, AnotherUserWhoCannotOpenTheLockFileWritesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the lock file must be another user's than the process's";
    }
    ExpectTheBystanderWritesNothing(
        {"root's lock file, run as nobody", false, false, false, true, true, 7});
}

} // namespace
