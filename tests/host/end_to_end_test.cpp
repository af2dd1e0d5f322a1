// The road as a user sees it: vaskflash-host in a run folder with the sample
// package, the component library loaded by the host, the simulated machine.
// Each case is one child process (a sanitizer report fails it).
#include "host_run.h"

#include <gtest/gtest.h>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

void ExpectClean(const HostRun& run) {
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
}

TEST(EndToEnd, DiscoveryWritesTheReport) {
    RunFolder folder;
    HostRun run = folder.Run({"/d", "out.xml"});
    ExpectClean(run);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Install status:"), std::string::npos); // straight to Install
    EXPECT_NE(run.out.find("Install Started\n\n"), std::string::npos);
    EXPECT_NE(run.out.find("Install text:Install Started\n\n\nDiscovery Successful\n\nInstall Finished\n"),
              std::string::npos)
        << run.out;
    std::string report = folder.Read("out.xml");
    EXPECT_EQ(report.rfind("<?xml", 0), 0u) << report;
    EXPECT_NE(report.find("</"), std::string::npos);
    EXPECT_NE(folder.Read("vasklog.txt").size(), 0u);
}

// The host refuses "-d" without its file before anything runs (the
// component would answer "Error - Other" without saying why).
TEST(EndToEnd, DiscoveryOptionLastIsAnError) {
    RunFolder folder;
    HostRun run = folder.Run({"-d"});
    ExpectClean(run);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("option \"-d\" needs an argument"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Install"), std::string::npos) << run.out;
}

TEST(EndToEnd, NoConfigurationIsRefusedBeforeAnythingRuns) {
    RunFolder folder({"Config.xml"});
    HostRun run = folder.Run({});
    ExpectClean(run);
    EXPECT_NE(run.err.find("Config.xml: not found"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Install"), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 5);
}

// A description the library would not read is refused by the host before
// anything runs (exit status 5), with the cause: not XML, or XML the
// simulator's reader refuses. The run never goes on without the machine.
TEST(EndToEnd, UnreadableMachineDescriptionIsASetUpError) {
    struct Case {
        const char* name;
        const char* machine;
        const char* error;
    } cases[] = {
        {"not XML", "<machine><adapter", "machine.xml: not well-formed XML: line 1: "},
        {"unknown element", "<machine>\n  <gadget/>\n</machine>\n",
         "machine.xml: not a machine description the simulator reads: line 2: unexpected element <gadget>\n"},
        {"bad number", "<machine>\n<adapter driver=\"csmi-hba\" path=\"\\\\.\\Scsi1:\" vendor-id=\"x\"/>\n</machine>",
         "machine.xml: not a machine description the simulator reads: line 2: bad number 'x' in 'vendor-id'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder folder;
        HostRun run = folder.Run({}, c.machine);
        ExpectClean(run);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("vaskflash-host: nothing was run\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Install status"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Result: setup-error\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(folder.LogText(), "");
    }
}

} // namespace
