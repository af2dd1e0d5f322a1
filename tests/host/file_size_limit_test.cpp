// A file-size limit on the host ("ulimit -f", RLIMIT_FSIZE): a write that
// would take a file past it fails with EFBIG (the host ignores SIGXFSZ, as
// SIGPIPE), and the run goes the road of a full disk. Whatever file it cuts
// (the status run's report, the component log mid-flash, the request log
// at unload), the run ends with its Result: line and the exit status of its
// verdict, never by a signal; what the device lines call updated is what
// the machine's state file holds; no temporary file stays; and the next run
// without a limit finishes the rest.
#include "host_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kLog[] = "sandbox/c/vlmsystem/log/R2470.log";

// The default machine's processors as the device lines name them, and the
// state file's names for them.
const std::map<std::string, std::string> kProcessorPlaces = {
    {"SEP-PRODUCT-02 (port 1E, box 1)", "\\\\.\\Scsi0:/CISS:0000000000001001"},
    {"SEP-PRODUCT-02 (port 2E, box 1)", "\\\\.\\Scsi0:/CISS:0000000000001101"},
    {"SEP-PRODUCT-01 (port 1E, box 2)", "\\\\.\\Scsi0:/CISS:0000000000001201"},
    {"SEP-PRODUCT-01 (port 1I, box 3)", "\\\\.\\Scsi0:/CISS:0000000000001301"},
    {"SEP-PRODUCT-02 (port 0, box 1)", "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0"},
    {"SEP-PRODUCT-01 (port 0, box 2)", "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0"},
    {"SEP-PRODUCT-20 (port 0, box 3)",
     "\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0"},
};

// The device lines and the state file agree: every processor a line calls
// updated (or downgraded) runs the package's 2.00 in the state file, and
// every processor at 2.00 there is listed updated, unless the list's
// heading says it is incomplete (the component log was cut).
void ExpectLinesAgreeWithTheStateFile(const HostRun& run, const RunFolder& folder) {
    const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    std::map<std::string, bool> listedUpdated;
    bool inList = false;
    bool incomplete = false;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Devices the run acted on", 0) == 0) {
            inList = true;
            incomplete = line.find("(incomplete: ") != std::string::npos;
            continue;
        }
        if (inList && line.rfind("  ", 0) != 0) {
            inList = false;
        }
        if (!inList) {
            continue;
        }
        for (const auto& processor : kProcessorPlaces) {
            if (line.find("processor " + processor.first + ":") != std::string::npos &&
                (line.find(", updated") != std::string::npos || line.find(", downgraded") != std::string::npos)) {
                listedUpdated[processor.second] = true;
                const auto found = state.find(processor.second);
                EXPECT_TRUE(found != state.end() && found->second == "2.00")
                    << line << " but the state file holds "
                    << (found == state.end() ? std::string("nothing") : found->second);
            }
        }
    }
    for (const auto& processor : kProcessorPlaces) {
        const auto found = state.find(processor.second);
        if (found != state.end() && found->second == "2.00" && !incomplete) {
            EXPECT_TRUE(listedUpdated[processor.second])
                << processor.first << " is at 2.00 and no line says so:\n"
                << run.out;
        }
    }
}

void ExpectNoTemporaryFile(const RunFolder& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// The sizes of the files a clean first run leaves.
struct CleanRun {
    uint64_t report = 0;   // discover.xml, the status run's report
    uint64_t state = 0;    // the machine's state file
    uint64_t log = 0;      // the component log
    uint64_t requests = 0; // the request log, written at unload
};

CleanRun MeasureCleanRun() {
    RunFolder folder;
    const HostRun run = folder.Run({});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    CleanRun clean;
    clean.report = std::filesystem::file_size(folder.Path() / "discover.xml");
    clean.state = std::filesystem::file_size(folder.Path() / "sandbox/vask-machine-state.txt");
    clean.log = std::filesystem::file_size(folder.Path() / kLog);
    clean.requests = std::filesystem::file_size(folder.Path() / "sandbox/vask-requests.txt");
    return clean;
}

struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::function<uint64_t(const CleanRun&)> limit;
    int exitCode;
    const char* word;
    std::vector<std::string> err; // pieces of standard error
};

TEST(FileSizeLimit, NoLimitEndsARunWithoutItsVerdictOrClaimsWhatItCouldNotKeep) {
    const CleanRun clean = MeasureCleanRun();
    // The rows below cut the files in the order a run writes them.
    ASSERT_LT(clean.state, clean.report);
    ASSERT_LT(clean.report, clean.log);
    ASSERT_LT(clean.log, clean.requests);
    const std::vector<Row> rows = {
        // The install-status run's report cannot be written whole: the
        // status cannot be told (7), nothing is flashed.
        // The debug log, flushed after each line, is cut too.
        {"the status run's report cut", {}, [](const CleanRun& c) { return c.report / 2; }, 1, "failed",
         {"discover.xml could not be written in full: File too large: the file-size limit (ulimit -f) is ",
          "vasklog.txt could not be written in full: File too large: the file-size limit (ulimit -f) is "}},
        // The same, with Install called whatever the status: the status
        // run stopped before its answer left flashing held off, so Install
        // flashes nothing and answers as a discovery, which the host does
        // not take for a flash run's success.
        {"the status run's report cut, Install called whatever the status", {"-f"},
         [](const CleanRun& c) { return c.state / 2; }, 1, "failed",
         {"vaskflash-host: Install flashed nothing and answered as a discovery"}},
        {"the component log cut mid-flash", {}, [](const CleanRun& c) { return c.log * 9 / 10; }, 3,
         "updated-reboot-required", {}},
        // Only the request log, written at unload, meets the limit.
        {"only at unload", {}, [](const CleanRun& c) { return (c.log + c.requests) / 2; }, 3,
         "updated-reboot-required", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        const uint64_t limit = row.limit(clean);
        folder.LimitFileSize(limit);
        const HostRun run = folder.Run(row.arguments);
        EXPECT_EQ(run.signal, 0) << run.out << run.err;
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        const std::string last = std::string("Result: ") + row.word + "\n";
        ASSERT_GE(run.out.size(), last.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        for (const std::string& piece : row.err) {
            EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\n---\n" << run.err;
        }
        // A cut component log is said.
        if (std::filesystem::file_size(folder.Path() / kLog) >= limit) {
            EXPECT_NE((run.out + run.err)
                          .find("the component log " + (folder.Path() / kLog).string() +
                                " could not be written in full: File too large: the file-size limit "
                                "(ulimit -f) is " +
                                std::to_string(limit) + " bytes"),
                      std::string::npos)
                << run.out << run.err;
        }
        ExpectLinesAgreeWithTheStateFile(run, folder);
        ExpectNoTemporaryFile(folder);

        folder.NoFileSizeLimit();
        const HostRun next = folder.Run({});
        EXPECT_TRUE(next.exitCode == 0 || next.exitCode == 3) << next.out << next.err;
        for (const auto& processor : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(processor.second, "2.00") << processor.first;
        }
        EXPECT_EQ(HostTest::ReadMachineState(folder).size(), HostTest::kDefaultMachineOldRevisions.size());
    }
}

// A component log already at or past the limit could take no line: the
// host says so before anything runs and leaves the log as it is.
TEST(FileSizeLimit, AComponentLogAtTheLimitRunsNothing) {
    for (const uint64_t size : {uint64_t{65536}, uint64_t{70000}}) {
        SCOPED_TRACE(size);
        RunFolder folder;
        const std::string old(size, 'x');
        folder.Write(kLog, old);
        folder.LimitFileSize(65536);
        const HostRun run = folder.Run({});
        EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: component log " + (folder.Path() / kLog).string() + ": " +
                               std::to_string(size) +
                               " bytes, at or past the file-size limit of 65536 bytes (ulimit -f): no line "
                               "could be written to it\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("Result: setup-error\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Install status:"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt"));
        EXPECT_TRUE(folder.LogText() == old);
    }
}

} // namespace
