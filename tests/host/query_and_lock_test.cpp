// How a run behaves when it only queries, and when another run holds the
// machine: the real host on the default machine, asserting on what the
// component prints ("Install text:", "Install returned:", the callback's and
// standard error's lines) and on what the run left in its folder.
#include "host_run.h"
#include "tests/support/machine_lock_holder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// A query and a discovery of a machine whose array controller refuses its
// controller commands 0x11 (an OS error on each): the discovery could not
// read the controller's enclosure processors, so both end `failed`, exit 1;
// "/d" still writes its report, whole, with what was read. A clean "/d"
// ends `discovered`, exit 0, with the report of the same machine.
TEST(QueryRuns, AnIncompleteDiscoveryFailsAndACleanOneIsDiscovered) {
    const std::string refused =
        "<machine base=\"default\"><fault adapter=\"\\\\.\\Scsi0:\" kind=\"os-error\" opcode=\"0x11\" "
        "error=\"31\" times=\"forever\"/></machine>";
    RunFolder cleanFolder;
    HostRun clean = cleanFolder.Run({"/d", "out.xml"}, "<machine base=\"default\"/>");
    ExpectClean(clean);
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
    EXPECT_TRUE(Holds(clean.out, "\nDiscovery Successful\n")) << clean.out;
    EXPECT_TRUE(Holds(clean.out, "Result: discovered\n")) << clean.out;
    // The report of the default machine, byte for byte (tests/host/log_bytes_test.cpp).
    const std::string cleanReport = cleanFolder.Read("out.xml");
    std::ifstream golden(std::string(VASK_HOST_GOLDEN_FOLDER) + "/discovery_run.xml", std::ios::binary);
    EXPECT_EQ(cleanReport, std::string(std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>()));

    const std::vector<std::vector<std::string>> commandLines = {{"/d", "out.xml"}, {"-q"}};
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(arguments[0]);
        RunFolder folder;
        HostRun run = folder.Run(arguments, refused);
        ExpectClean(run);
        EXPECT_TRUE(Holds(folder.LogText(), "Discovery of \\\\.\\Scsi0: incomplete, could not read: "
                                            "controller command 0x11"))
            << folder.LogText();
        EXPECT_TRUE(Holds(run.out, "\nError\n")) << run.out;
        EXPECT_TRUE(Holds(run.out, "Install returned: 0\n")) << run.out;
        EXPECT_FALSE(Holds(run.out, "Discovery Successful")) << run.out;
        EXPECT_TRUE(Holds(run.out, "Result: failed\n")) << run.out;
        EXPECT_EQ(run.exitCode, 1) << run.out;
        if (arguments[0] == "/d") {
            const std::string report = folder.Read("out.xml");
            EXPECT_EQ(report.compare(0, cleanReport.find("<devices>\n"), cleanReport, 0,
                                     cleanReport.find("<devices>\n")),
                      0)
                << report;
            EXPECT_NE(report.find("</devices>\n</qz_rom_discovery>\n"), std::string::npos) << report;
            EXPECT_LT(report.size(), cleanReport.size());
        }
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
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
