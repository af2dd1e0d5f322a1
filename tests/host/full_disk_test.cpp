// A disk that fills during a run, as a user sees it: the machine's disk
// takes a number of bytes of file writes and then refuses every write
// (<disk-full after-bytes="N"/>). The component log is cut and named on
// standard error, while the device list, which came on the host's own
// channel, is whole and says what the machine's state file holds; a
// processor whose new firmware the state file could not keep is not updated
// (its old revision stays in the file), the state file is named on standard
// error, and the next run on a disk with room flashes what was left and
// ends with everything at 2.00.
#include "host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

size_t AtRevision(const std::map<std::string, std::string>& state, const std::string& revision) {
    size_t count = 0;
    for (const auto& entry : state) {
        count += entry.second == revision ? 1 : 0;
    }
    return count;
}

// The bytes a clean run writes to its component log and debug log, the two
// files that take most of what a run writes.
uint64_t CleanRunLogBytes() {
    RunFolder folder;
    HostRun run = folder.Run({}, "<machine base=\"default\"/>");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    return std::filesystem::file_size(folder.Path() / "sandbox/c/vlmsystem/log/R2470.log") +
           std::filesystem::file_size(folder.Path() / "vasklog.txt");
}

TEST(FullDisk, TheRunSaysWhatItCouldNotWriteAndClaimsNoUpdateTheMachineDidNotKeep) {
    // Nine tenths of a clean run's logs: the first processors are flashed,
    // then the log and the state file meet the full disk.
    const uint64_t room = CleanRunLogBytes() * 9 / 10;
    RunFolder folder;
    const HostRun run = folder.Run(
        {}, "<machine base=\"default\"><disk-full after-bytes=\"" + std::to_string(room) + "\"/></machine>");
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    const std::string log = (folder.Path() / "sandbox/c/vlmsystem/log/R2470.log").string();
    const std::string stateFile = (folder.Path() / "sandbox/vask-machine-state.txt").string();

    EXPECT_NE(run.out.find("Devices the run acted on:\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("vaskflash-host: the component log " + log +
                           " could not be written in full: No space left on device; the device list came whole "
                           "from the run\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vaskflash-host: the machine's state file " + stateFile +
                           " could not be written: No space left on device; the processors whose new "
                           "firmware it could not keep were not updated"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vasklog.txt could not be written in full: No space left on device"),
              std::string::npos)
        << run.err;
    // Something was flashed and something was not: the run is partial, and
    // the processors said updated are those the state file holds new.
    const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    const size_t kept = AtRevision(state, "2.00");
    EXPECT_GT(kept, 0u) << run.out;
    EXPECT_LT(kept, HostTest::kDefaultMachineOldRevisions.size()) << run.out;
    EXPECT_EQ(run.exitCode, 4) << run.out;
    std::vector<std::string> updated;
    for (const auto& part : state) {
        if (part.second == "2.00") {
            updated.push_back(
                HostTest::ChangedDevice("processor " + HostTest::kDefaultMachineProducts.at(part.first), "2.00"));
        }
    }
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ(HostTest::ReadDeviceList(run.out).changed, updated) << run.out;
    EXPECT_EQ(Count(run.out, ", updated"), kept) << run.out;
    for (const auto& entry : HostTest::kDefaultMachineOldRevisions) {
        const auto found = state.find(entry.first);
        ASSERT_NE(found, state.end()) << entry.first;
        EXPECT_TRUE(found->second == "2.00" || found->second == entry.second) << entry.first;
    }
    // The state file's temporary files that could not be written are gone.
    EXPECT_TRUE(HostTest::TemporaryFiles(folder).empty());
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "sandbox")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }

    // With room again, the next run flashes what was left.
    const HostRun next = folder.Run({}, "<machine base=\"default\"/>");
    EXPECT_EQ(next.exitCode, 3) << next.out << next.err;
    EXPECT_NE(next.out.find("Devices the run acted on:\n"), std::string::npos) << next.out;
    EXPECT_EQ(next.err.find("could not be written"), std::string::npos) << next.err;
    EXPECT_GE(Count(next.out, ", updated"), HostTest::kDefaultMachineOldRevisions.size() - kept) << next.out;
    EXPECT_EQ(AtRevision(HostTest::ReadMachineState(folder), "2.00"),
              HostTest::kDefaultMachineOldRevisions.size());
}

// A disk full before the run writes anything: the install-status query's
// log lines are lost, and that is said although no device list is printed.
TEST(FullDisk, ARunThatEndsAtTheStatusQueryStillNamesTheLog) {
    RunFolder folder;
    const HostRun run = folder.Run({}, "<machine base=\"default\"><disk-full after-bytes=\"0\"/></machine>");
    const std::string log = (folder.Path() / "sandbox/c/vlmsystem/log/R2470.log").string();
    EXPECT_NE(run.err.find("vaskflash-host: the component log " + log +
                           " could not be written in full: No space left on device"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(AtRevision(HostTest::ReadMachineState(folder), "2.00"), 0u);
}

} // namespace
