// The machine's own files in the sandbox (its state file, request log and
// lock) and the run's two logs (the component log and the library's debug
// log, vasklog.txt) when something other than a regular file stands at
// their names, or the state file holds a line the machine cannot read: a
// set-up error naming it (and the line), the library never loaded, nothing
// flashed, the entry and a link's target untouched (its text kept, a
// dangling link's target not made), and no hang. Once the entry is removed
// the next run flashes. A state file written on another system is read as
// its writer meant it (a byte-order mark before its first line too).
#include "host_run.h"
#include "json_devices.h"
#include "platform/host_files.h"
#include "tests/support/machine_lock_holder.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    std::function<int(const std::string& path, const std::string& outside,
                      const std::string& absent)>
        make;
    const char* what; // as the host names the file
    const char* cause;
};

int MakeFolder(const std::string& path, const std::string&, const std::string&) {
    return Platform::HostFiles::MakeFolder(path, 0755) ? 0 : -1;
}
// What a maker answers when the system makes no such entry (a FIFO, or a
// link the user has no right to make, on Windows): the row is passed over.
constexpr int kNoneHere = 1;

int Made(bool made) {
    return made ? 0 : TestSupport::PosixSystem() ? -1 : kNoneHere;
}
int MakeFifo(const std::string& path, const std::string&, const std::string&) {
    return Made(TestSupport::MakeFifo(path));
}
int LinkToOutside(const std::string& path, const std::string& outside, const std::string&) {
    return Made(TestSupport::MakeLink(outside, path));
}
int LinkToAbsent(const std::string& path, const std::string&, const std::string& absent) {
    return Made(TestSupport::MakeLink(absent, path));
}
int LinkToZero(const std::string& path, const std::string&, const std::string&) {
    return Made(TestSupport::MakeLink("/dev/zero", path));
}
int LinkToNull(const std::string& path, const std::string&, const std::string&) {
    return Made(TestSupport::MakeLink("/dev/null", path));
}
int MakeTooLarge(const std::string& path, const std::string&, const std::string&) {
    std::ofstream{path}.close();
    std::error_code error;
    std::filesystem::resize_file(path, 1024 * 1024 + 1, error);
    return error ? -1 : 0;
}

// The default machine's processors at `revision`, each line with `after`
// behind the revision and ended by `end`.
std::string StateText(const std::string& revision, const std::string& after,
                      const std::string& end) {
    std::string text;
    for (const auto& processor : HostTest::kDefaultMachineOldRevisions) {
        text += processor.first + " " + revision + after + end;
    }
    return text;
}

// The text with `inserted` put into its line `line` (from 1) at `at` (a
// character an editor or a disk left there).
std::string WithInserted(std::string text, size_t line, size_t at, const std::string& inserted) {
    size_t start = 0;
    for (size_t i = 1; i < line; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.insert(start + at, inserted);
}

const std::string kMark = "\xEF\xBB\xBF"; // UTF-8's byte-order mark

// A maker of a state file holding the text.
std::function<int(const std::string&, const std::string&, const std::string&)>
StateFile(const std::string& text) {
    return [text](const std::string& path, const std::string&, const std::string&) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        return out.good() ? 0 : -1;
    };
}

// The host's cause for a line of the state file the machine cannot read.
std::string Unreadable(const std::string& line) {
    return line + "; the machine cannot read the file (mend the line, or remove the file to start "
                  "from the "
                  "factory revisions)";
}

TEST(MachineFiles, AnEntryTheLibraryWouldRefuseIsASetUpError) {
    const std::string link = "is a symbolic link, not a regular file";
    const std::string first = HostTest::kDefaultMachineOldRevisions.begin()->first;
    const std::string noBlank = Unreadable("line 8: no blank between the place and the revision");
    const std::string tooLong =
        Unreadable("line 2: the revision is 6 characters long; the machine holds 4");
    const std::string noRevision = Unreadable("line 1: no revision after the place");
    const std::string nulInPlace =
        Unreadable("line 3: the place holds a control character (0x00 at column 5)");
    const std::string escapeInPlace =
        Unreadable("line 5: the place holds a control character (0x1B at column 11)");
    const std::string laterMark =
        Unreadable("line 2: the place holds a byte-order mark (EF BB BF at column 1; "
                   "one is read only before the first line)");
    const Row rows[] = {
        {"the state file a folder", kState, MakeFolder, "machine state file",
         "is a folder, not a regular file"},
        {"the state file a FIFO", kState, MakeFifo, "machine state file",
         "is a FIFO, not a regular file"},
        {"the state file a link to /dev/zero", kState, LinkToZero, "machine state file",
         link.c_str()},
        {"the state file a link to a file outside", kState, LinkToOutside, "machine state file",
         link.c_str()},
        {"the state file too large", kState, MakeTooLarge, "machine state file",
         "is larger than 1024 KiB"},
        // The library would leave the machine at its factory revisions and
        // reflash every processor the file says is current.
        {"a state file line without a blank", kState,
         StateFile(StateText("2.00", "", "\n") + "malformed\n"), "machine state file",
         noBlank.c_str()},
        {"a state file revision too long, CRLF", kState, StateFile("\r\n" + first + " 2.00.1\r\n"),
         "machine state file", tooLong.c_str()},
        {"a state file line without a revision", kState, StateFile(first + " \n"),
         "machine state file", noRevision.c_str()},
        // Such a place would name no device: that processor back at its
        // factory revision, and reflashed.
        {"a NUL in a state file place", kState,
         StateFile(WithInserted(StateText("2.00", "", "\n"), 3, 4, std::string(1, '\0'))),
         "machine state file", nulInPlace.c_str()},
        {"a control character in a state file place, CRLF", kState,
         StateFile(WithInserted(StateText("2.00", "", "\r\n"), 5, 10, "\x1B")),
         "machine state file", escapeInPlace.c_str()},
        {"a byte-order mark before a later line of the state file", kState,
         StateFile(WithInserted(StateText("2.00", "", "\n"), 2, 0, kMark)), "machine state file",
         laterMark.c_str()},
        {"the request log a folder", kRequests, MakeFolder, "request log",
         "is a folder, not a regular file"},
        {"the request log a link to a file outside", kRequests, LinkToOutside, "request log",
         link.c_str()},
        {"the lock a link to a file outside", kLock, LinkToOutside, "machine lock", link.c_str()},
        {"the lock a dangling link", kLock, LinkToAbsent, "machine lock", link.c_str()},
        {"the lock a FIFO", kLock, MakeFifo, "machine lock", "is a FIFO, not a regular file"},
        {"the component log a FIFO", kComponentLog, MakeFifo, "component log",
         "is a FIFO, not a regular file"},
        {"the component log a link to a file outside", kComponentLog, LinkToOutside,
         "component log", link.c_str()},
        {"the component log a link to /dev/null", kComponentLog, LinkToNull, "component log",
         link.c_str()},
        {"the debug log a FIFO", kDebugLog, MakeFifo, "library debug log",
         "is a FIFO, not a regular file"},
        {"the debug log a link to a file outside", kDebugLog, LinkToOutside, "library debug log",
         link.c_str()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        RunFolder elsewhere;   // another run folder holds the file outside
        folder.KillAfter(120); // only a regressed host takes that long: it hangs
        const std::string path = (folder.Path() / row.entry).string();
        const std::string outside = (elsewhere.Path() / "outside.txt").string();
        const std::string absent = (elsewhere.Path() / "absent.txt").string();
        elsewhere.Write("outside.txt", kOutsideText);
        const int made = row.make(path, outside, absent);
        if (made == kNoneHere) {
            continue;
        }
        ASSERT_EQ(made, 0) << std::strerror(errno);
        const bool regular =
            std::filesystem::symlink_status(path).type() == std::filesystem::file_type::regular;
        const std::string text = regular ? folder.Read(row.entry) : std::string();

        HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: " + std::string(row.what) + " " + path + ": " +
                               row.cause + "\n"),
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
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)))
            << "the entry is left as it was";
        if (regular) {
            EXPECT_EQ(folder.Read(row.entry), text) << "the file is left as it was";
        }

        // Removed by hand, the machine flashes as on a first run.
        std::filesystem::remove_all(path);
        HostRun next = folder.Run({});
        EXPECT_EQ(next.exitCode, 3) << next.out << next.err;
    }
}

// A state file edited on another system: its revisions are the machine's,
// nothing is reflashed.
TEST(MachineFiles, AStateFileWrittenElsewhereReadsAsItsWriterMeant) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF line ends", StateText("2.00", "", "\r\n")},
        {"blanks after the revisions", StateText("2.00", "   ", "\n")},
        {"both, and blank lines", "\r\n" + StateText("2.00", " ", "\r\n") + "  \r\n"},
        {"a byte-order mark before the first line", kMark + StateText("2.00", "", "\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        folder.Write(kState, c.text);
        HostRun run = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Install status: 1\nVersions found:\n  SEP-PRODUCT-02: 2.00\n"
                               "  SEP-PRODUCT-01: 2.00\n  SEP-PRODUCT-20: 2.00\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Result: nothing-to-do\n"), std::string::npos) << run.out;
        EXPECT_EQ(folder.LogText().find("Updating: "), std::string::npos);
        for (const auto& processor : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(processor.second, "2.00") << processor.first;
        }
    }
}

// A state file that the machine cannot read by the time the component
// takes the machine (it was whole at the set-up check: another run, a
// person, a disk changed it since) refuses the run as a set-up error, never
// as a lock that could not be taken: the host names the file and its line
// on standard error, exits 5 and writes the same in its document. Held
// without a clock: another process holds the machine through the status
// query (refused), and the host's next line, "Install status: 7", waits on
// a full pipe while the holder ends and the file is cut; then "-f" calls
// Install.
TEST(MachineFiles, AStateFileThatBecameUnreadableIsASetUpErrorOfTheRun) {
    VASK_NEEDS_POSIX("a host's standard output held while the test acts");
    RunFolder folder;
    folder.KillAfter(120);
    TestSupport::MachineLockHolder holder((folder.Path() / "sandbox").string());
    ASSERT_TRUE(holder.Holds());
    const std::string path = (folder.Path() / kState).string();
    const HostRun run = folder.RunWithOutputHeld({"-f", "--json=report.json"}, "",
                                                 "another run is using this machine", [&](pid_t) {
                                                     holder.Kill();
                                                     folder.Write(kState, "malformed\n");
                                                 });
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    const std::string problem = "machine state file " + path + ": " +
                                Unreadable("line 1: no blank between the place and the revision");
    EXPECT_NE(run.err.find("cannot read this machine's state (" + path + "): "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vaskflash-host: " + problem + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Install status: 7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Devices the run acted on: none\n"), std::string::npos) << run.out;
    EXPECT_EQ(HostTest::ResultWord(run.out), "setup-error") << run.out;
    const nlohmann::json document = nlohmann::json::parse(folder.Read("report.json"));
    EXPECT_EQ(document["result"], "setup-error");
    EXPECT_EQ(document["exit_status"], 5);
    EXPECT_EQ(HostTest::TextOf(document["error"], ""), problem) << document.dump(2);
    EXPECT_TRUE(document["devices"].empty()) << document.dump(2);
    EXPECT_EQ(folder.Read(kState), "malformed\n"); // left as it is
}

} // namespace
