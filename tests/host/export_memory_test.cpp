// What the real library's exports answer when memory runs out in their
// body: the exception that would leave GetProperty or Install makes the call
// answer 0, a failure, said on standard error ("vaskflash: <export> failed:
// std::bad_alloc"), never an answer of work done, and the program that
// called goes on. A program loads the library and calls one export once,
// the first allocation of the call failing (probe/export_probe.cpp; the
// library allocates through the program's operator new). GetCurrentVersion
// allocates nothing: memory cannot run out in it.
#include "host_run.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

HostRun Probe(const std::string& exported, const std::string& failAt) {
    RunFolder folder;
    folder.SetProgram(VASK_EXPORT_PROBE);
    folder.SetEnvironment("VASK_PROBE_EXPORT", exported);
    folder.SetEnvironment("VASK_PROBE_FAIL_AT", failAt);
    return folder.Run({});
}

TEST(LibraryExports, AnExportThatRunsOutOfMemoryAnswersAFailure) {
    VASK_NEEDS_POSIX(
        "a program's operator new that the library it loads allocates through (a DLL has its own)");
    const struct {
        const char* exported;
        int answered; // with memory to spare, on the default machine
    } cases[] = {
        {"GetProperty", 1},
        {"Install", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exported);
        const std::string answered = std::string(c.exported) + " answered ";
        const HostRun whole = Probe(c.exported, "0");
        EXPECT_FALSE(HostTest::HasSanitizerReport(whole.err)) << whole.err;
        ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
        EXPECT_NE(whole.out.find(answered + std::to_string(c.answered) + "\n"), std::string::npos)
            << whole.out;
        // The call allocates: its first allocation can fail.
        EXPECT_EQ(whole.out.find("allocations 0\n"), std::string::npos) << whole.out;

        const HostRun starved = Probe(c.exported, "1");
        EXPECT_FALSE(HostTest::HasSanitizerReport(starved.err)) << starved.err;
        ASSERT_EQ(starved.exitCode, 0) << starved.out << starved.err;
        EXPECT_NE(starved.out.find(answered + "0\n"), std::string::npos)
            << starved.out << starved.err;
        EXPECT_NE(
            starved.err.find(std::string("vaskflash: ") + c.exported + " failed: std::bad_alloc\n"),
            std::string::npos)
            << starved.err;
    }
}

} // namespace
