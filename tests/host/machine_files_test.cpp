// The machine's own files in the sandbox (its state file, request log and
// lock) and the run's two logs (the component log and the library's debug
// log, vasklog.txt) when something other than a regular file stands at
// their names: a set-up error naming it, the library never loaded, nothing
// flashed, a link's target untouched (its text kept, a dangling link's
// target not made), and no hang. Once the entry is removed the next run
// flashes.
#include "host_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

constexpr char kState[] = "sandbox/vask-machine-state.txt";
constexpr char kRequests[] = "sandbox/vask-requests.txt";
constexpr char kLock[] = "sandbox/vask-machine.lock";
constexpr char kComponentLog[] = "sandbox/c/vlmsystem/log/R2470.log";
constexpr char kDebugLog[] = "vasklog.txt";
constexpr char kOutsideText[] = "a file outside the run folder\n";

struct Row {
    const char* name;
    const char* entry; // the machine's file, below the run folder
    // Makes what stands at `path`; `outside` is a file outside the run
    // folder holding kOutsideText, `absent` a name beside it where nothing
    // is.
    std::function<int(const std::string& path, const std::string& outside, const std::string& absent)> make;
    const char* what;  // as the host names the file
    const char* cause;
};

int MakeFolder(const std::string& path, const std::string&, const std::string&) {
    return ::mkdir(path.c_str(), 0755);
}
int MakeFifo(const std::string& path, const std::string&, const std::string&) {
    return ::mkfifo(path.c_str(), 0644);
}
int LinkToOutside(const std::string& path, const std::string& outside, const std::string&) {
    return ::symlink(outside.c_str(), path.c_str());
}
int LinkToAbsent(const std::string& path, const std::string&, const std::string& absent) {
    return ::symlink(absent.c_str(), path.c_str());
}
int LinkToZero(const std::string& path, const std::string&, const std::string&) {
    return ::symlink("/dev/zero", path.c_str());
}
int LinkToNull(const std::string& path, const std::string&, const std::string&) {
    return ::symlink("/dev/null", path.c_str());
}
int MakeTooLarge(const std::string& path, const std::string&, const std::string&) {
    std::ofstream{path}.close();
    return ::truncate(path.c_str(), 1024 * 1024 + 1);
}

TEST(MachineFiles, AnEntryThatIsNoRegularFileIsASetUpError) {
    const std::string link = "is a symbolic link, not a regular file";
    const Row rows[] = {
        {"the state file a folder", kState, MakeFolder, "machine state file", "is a folder, not a regular file"},
        {"the state file a FIFO", kState, MakeFifo, "machine state file", "is a FIFO, not a regular file"},
        {"the state file a link to /dev/zero", kState, LinkToZero, "machine state file", link.c_str()},
        {"the state file a link to a file outside", kState, LinkToOutside, "machine state file", link.c_str()},
        {"the state file too large", kState, MakeTooLarge, "machine state file", "is larger than 1024 KiB"},
        {"the request log a folder", kRequests, MakeFolder, "request log", "is a folder, not a regular file"},
        {"the request log a link to a file outside", kRequests, LinkToOutside, "request log", link.c_str()},
        {"the lock a link to a file outside", kLock, LinkToOutside, "machine lock", link.c_str()},
        {"the lock a dangling link", kLock, LinkToAbsent, "machine lock", link.c_str()},
        {"the lock a FIFO", kLock, MakeFifo, "machine lock", "is a FIFO, not a regular file"},
        {"the component log a FIFO", kComponentLog, MakeFifo, "component log", "is a FIFO, not a regular file"},
        {"the component log a link to a file outside", kComponentLog, LinkToOutside, "component log", link.c_str()},
        {"the component log a link to /dev/null", kComponentLog, LinkToNull, "component log", link.c_str()},
        {"the debug log a FIFO", kDebugLog, MakeFifo, "library debug log", "is a FIFO, not a regular file"},
        {"the debug log a link to a file outside", kDebugLog, LinkToOutside, "library debug log", link.c_str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        RunFolder elsewhere; // another run folder holds the file outside
        folder.KillAfter(120); // only a regressed host takes that long: it hangs
        const std::string path = (folder.Path() / row.entry).string();
        const std::string outside = (elsewhere.Path() / "outside.txt").string();
        const std::string absent = (elsewhere.Path() / "absent.txt").string();
        elsewhere.Write("outside.txt", kOutsideText);
        ASSERT_EQ(row.make(path, outside, absent), 0) << std::strerror(errno);

        HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: " + std::string(row.what) + " " + path + ": " + row.cause +
                               "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: nothing was run\n"), std::string::npos) << run.err;
        const std::string last = "Result: setup-error\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
        // The library was never loaded: no query, no Install, no log line.
        EXPECT_EQ(run.out.find("Install status:"), std::string::npos) << run.out;
        if (std::string(row.entry) != kComponentLog) {
            EXPECT_EQ(folder.LogText(), "");
        }
        EXPECT_EQ(elsewhere.Read("outside.txt"), kOutsideText);
        EXPECT_FALSE(std::filesystem::exists(absent));
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << "the entry is left as it was";

        // Removed by hand, the machine flashes as on a first run.
        std::filesystem::remove_all(path);
        HostRun next = folder.Run({});
        EXPECT_EQ(next.exitCode, 3) << next.out << next.err;
    }
}

} // namespace
