// How a run behaves when it only queries, and when another run holds the
// machine: the real host on the default machine, asserting on what the
// component prints ("Install text:", "Install returned:", the callback's and
// standard error's lines) and on what the run left in its folder.
#include "host_run.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// A query ("-q", "--query", also with "/f") or a discovery ("/d") of the
// out-of-date machine flashes nothing and is answered as a discovery.
TEST(QueryRuns, FlashNothingAndClaimNoUpdate) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"-q"}, {"-q", "/f"}, {"--query"}, {"/d", "out.xml"}};
    for (const auto& arguments : commandLines) {
        std::string line;
        for (const std::string& argument : arguments) {
            line += " " + argument;
        }
        SCOPED_TRACE(line);
        RunFolder folder;
        HostRun run = folder.Run(arguments);
        ExpectClean(run);
        auto state = HostTest::ReadMachineState(folder);
        ASSERT_FALSE(state.empty()) << "no enclosure processor's firmware was saved";
        for (const auto& processor : state) {
            EXPECT_NE(processor.second, "2.00") << processor.first;
        }
        EXPECT_FALSE(Holds(folder.Read("sandbox/vask-requests.txt"), " scsi-0x3B "));
        EXPECT_TRUE(Holds(run.out, "Install text:Install Started\n\n\nDiscovery Successful\n")) << run.out;
        EXPECT_TRUE(Holds(run.out, "Install returned: 1\n")) << run.out;
        EXPECT_FALSE(Holds(run.out, "Complete Success")) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Holds(run.out, "Result: discovered\n")) << run.out;
    }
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
    EXPECT_TRUE(Holds(discovery.out, "Install Started\n\n" + message)) << discovery.out; // the callback
    EXPECT_TRUE(Holds(discovery.out, "Install text:Install Started\n\n\nError\n\nInstall Finished\n"))
        << discovery.out;
    EXPECT_TRUE(Holds(discovery.out, "Install returned: 0\n")) << discovery.out;
    EXPECT_FALSE(Holds(discovery.out, "Versions found")) << discovery.out;
    EXPECT_EQ(discovery.exitCode, 1) << discovery.out;

    // Nothing of either run in the folder: no log, report, machine state.
    for (const char* name : {"sandbox/c/vlmsystem/log/R2470.log", "discover.xml", "out.xml", "vasklog.txt",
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

} // namespace
