// How a run behaves when it only queries: the real host on the default
// machine, asserting on what the component prints ("Install text:",
// "Install returned:", the callback's and standard error's lines) and on
// what the run left in its folder.
#include "host_run.h"
#include "platform/process/environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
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
        EXPECT_TRUE(Holds(run.out, "Install text:Install Started\n\n\nDiscovery Successful\n"))
            << run.out;
        EXPECT_TRUE(Holds(run.out, "Install returned: 1\n")) << run.out;
        EXPECT_FALSE(Holds(run.out, "Complete Success")) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(Holds(run.out, "Result: discovered\n")) << run.out;
    }
}

// A query and a discovery whose discovery could not read everything: the
// array controller refuses its controller commands 0x11 (an OS error on
// each), or a request finds no memory (it throws std::bad_alloc) and the
// discovery ends there. Both end `failed`, exit 1, never "Discovery
// Successful", with the cause in the component log; "/d" still writes its
// report, whole, with what was read. A clean "/d" ends `discovered`, exit 0,
// with the report of the same machine.
TEST(QueryRuns, AnIncompleteDiscoveryFailsAndACleanOneIsDiscovered) {
    RunFolder cleanFolder;
    HostRun clean = cleanFolder.Run({"/d", "out.xml"}, "<machine base=\"default\"/>");
    ExpectClean(clean);
    EXPECT_EQ(clean.exitCode, 0) << clean.out;
    EXPECT_TRUE(Holds(clean.out, "\nDiscovery Successful\n")) << clean.out;
    EXPECT_TRUE(Holds(clean.out, "Result: discovered\n")) << clean.out;
    // The report of the default machine, byte for byte (tests/host/log_bytes_test.cpp).
    const std::string cleanReport = cleanFolder.Read("out.xml");
    std::ifstream golden(std::string(VASK_HOST_GOLDEN_FOLDER) + "/discovery_run.xml",
                         std::ios::binary);
    EXPECT_EQ(cleanReport, std::string(std::istreambuf_iterator<char>(golden),
                                       std::istreambuf_iterator<char>()));
    const std::string requests = cleanFolder.Read("sandbox/vask-requests.txt");
    auto throwAt = [](size_t request) {
        EXPECT_NE(request, 0u);
        return "<machine base=\"default\"><request-fault request=\"" + std::to_string(request) +
               "\" kind=\"throw\"/></machine>";
    };
    const std::string endedEarly =
        "Discovery incomplete, could not read: the rest of the machine, the "
        "discovery ended by an exception (std::bad_alloc)\n";
    const struct {
        const char* name;
        std::string machine;
        std::string logged;
    } rows[] = {
        {"the controller refuses its commands 0x11",
         "<machine base=\"default\"><fault adapter=\"\\\\.\\Scsi0:\" kind=\"os-error\" "
         "opcode=\"0x11\" "
         "error=\"31\" times=\"forever\"/></machine>",
         "Discovery of \\\\.\\Scsi0: incomplete, could not read: controller command 0x11"},
        // Nothing below the controllers read.
        {"no memory for the controller's first command 0x11",
         throwAt(HostTest::NthRequest(requests, "\\\\.\\Scsi0:", "ciss-0x26-0x11", 1)), endedEarly},
        // The controller read, the adapter's processors not.
        {"no memory for the adapter's first SMP DISCOVER",
         throwAt(HostTest::NthRequest(requests, "\\\\.\\Scsi1:", "smp-0x10", 1)), endedEarly},
    };
    const std::vector<std::vector<std::string>> commandLines = {{"/d", "out.xml"}, {"-q"}};
    for (const auto& row : rows) {
        for (const auto& arguments : commandLines) {
            SCOPED_TRACE(std::string(row.name) + ", " + arguments[0]);
            RunFolder folder;
            HostRun run = folder.Run(arguments, row.machine);
            ExpectClean(run);
            EXPECT_TRUE(Holds(folder.LogText(), row.logged)) << folder.LogText();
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
                EXPECT_NE(report.find("</devices>\n</qz_rom_discovery>\n"), std::string::npos)
                    << report;
                EXPECT_LT(report.size(), cleanReport.size());
            }
            EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
        }
    }
}

// A library whose settings at load ran out of memory (as the large
// machine's description does under "prlimit --as=26M") has no machine: its
// status query and its Install refuse to run, naming the cause, and the host
// says failed, never no-device, whichever call it makes first.
TEST(QueryRuns, ALibraryWithoutItsMachineFailsNeverFindsNoDevice) {
    const std::string machine =
        HostTest::WithInside(HostTest::SampleMachine("large"), "<allocation-failure at=\"load\"/>");
    const std::vector<std::vector<std::string>> commandLines = {{}, {"-q"}, {"-f"}};
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(arguments.empty() ? "the status query" : arguments[0]);
        RunFolder folder("large", {});
        HostRun run = folder.Run(arguments, machine);
        ExpectClean(run);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(Holds(run.out, "Result: failed\n")) << run.out;
        EXPECT_FALSE(Holds(run.out, "no-device")) << run.out;
        EXPECT_FALSE(Holds(run.out, "No Device Found")) << run.out;
        EXPECT_TRUE(Holds(
            run.err, "vaskflash: the settings at load could not be applied (std::bad_alloc)\n"))
            << run.err;
        EXPECT_TRUE(Holds(run.err,
                          "no machine to run on: the settings at load could not be applied "
                          "(std::bad_alloc)\n"))
            << run.err;
        if (arguments.empty()) {
            EXPECT_TRUE(Holds(run.out, "Install status: 7\n")) << run.out;
            EXPECT_FALSE(Holds(run.out, "Install Started")) << run.out;
            EXPECT_TRUE(Holds(run.err,
                              "vaskflash-host: the install-status query could not tell the status "
                              "(7, a failure): Install was not called\n"))
                << run.err;
        } else {
            EXPECT_TRUE(Holds(run.out, "\nError\n")) << run.out;
            EXPECT_TRUE(Holds(run.out, "Install returned: 0\n")) << run.out;
        }
        // Nothing ran against a machine: none of its files was written.
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-machine-state.txt"));
    }
}

} // namespace
