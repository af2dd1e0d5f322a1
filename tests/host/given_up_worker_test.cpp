// A flash worker given up (over its time budget, "-xd1", and then the run
// interrupted) stops at its next wait and never runs under the library's
// end: the host's exit status is its "Result:" word's, and the machine's
// state and request files are written; a program that loads the library,
// runs such an Install and unloads it gets its dlclose back. The interrupt
// arrives at a download to the adapter's enclosure processors, the first or
// the third, numbered in a run without it; each case checks that its
// worker was given up.
#include "host_run.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kGivenUp[] =
    "has not ended after its time budget and the interrupt: the run stops without it\n";
const char kNotStopped[] = "has not stopped at a wait";
const char kAdapter[] = "\\\\.\\Scsi1:";
const char kWriteBuffer[] = "scsi-0x3B";

std::string InterruptAt(size_t request) {
    return "<machine base=\"default\"><request-fault request=\"" + std::to_string(request) +
           "\" kind=\"signal\" signal=\"INT\"/></machine>";
}

// The count of requests the run's request file names: 0 when it has none.
size_t RequestsWritten(const RunFolder& folder) {
    const std::string text = folder.Read("sandbox/vask-requests.txt");
    return text.compare(0, 9, "requests ") == 0 ? std::stoul(text.substr(9)) : 0;
}

// The first and third downloads to the adapter's processors in a run of
// the folder's program with "-xd1" and no interrupt (one that stops the
// run later sends the same requests up to it).
std::vector<size_t> DownloadsToTheAdapter(RunFolder& folder) {
    folder.Run({"-xd1"}, "<machine base=\"default\"/>");
    const std::string requests = folder.Read("sandbox/vask-requests.txt");
    std::vector<size_t> chosen;
    for (int n : {1, 3}) {
        chosen.push_back(HostTest::NthRequest(requests, kAdapter, kWriteBuffer, n));
        EXPECT_NE(chosen.back(), 0u) << "no download " << n << " to the adapter:\n" << requests;
    }
    return chosen;
}

TEST(GivenUpWorker, TheHostExitsWithItsResultWordsStatusAndWritesTheMachinesFiles) {
    std::vector<size_t> requests;
    {
        RunFolder clean;
        requests = DownloadsToTheAdapter(clean);
    }
    for (size_t request : requests) {
        SCOPED_TRACE("interrupt at request " + std::to_string(request));
        RunFolder folder;
        folder.KillAfter(120); // a process that hangs at its end fails the case
        const HostRun run = folder.Run({"-xd1"}, InterruptAt(request));
        EXPECT_NE(folder.LogText().find(kGivenUp), std::string::npos) << "no worker was given up";
        EXPECT_EQ(folder.LogText().find(kNotStopped), std::string::npos);
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0);
        const std::string word = HostTest::ResultWord(run.out);
        EXPECT_EQ(word, "partial") << run.out;
        EXPECT_EQ(run.exitCode, HostTest::ExitStatusOfWord(word)) << run.out << run.err;
        EXPECT_GE(RequestsWritten(folder), request);
        EXPECT_FALSE(HostTest::ReadMachineState(folder).empty());
    }
}

TEST(GivenUpWorker, AProgramThatUnloadsTheLibraryAfterSuchAnInstallGetsItsUnloadBack) {
    std::vector<size_t> requests;
    {
        RunFolder clean;
        clean.SetProgram(VASK_EXPORT_PROBE);
        clean.SetEnvironment("VASK_PROBE_EXPORT", "Install");
        requests = DownloadsToTheAdapter(clean);
    }
    for (size_t request : requests) {
        SCOPED_TRACE("interrupt at request " + std::to_string(request));
        RunFolder folder;
        folder.SetProgram(VASK_EXPORT_PROBE);
        folder.SetEnvironment("VASK_PROBE_EXPORT", "Install");
        folder.SetEnvironment("VASK_PROBE_UNLOAD", "1");
        // A later call of the load is refused at once: the stopped worker
        // may hold the device tree, a run would wait on it for ever.
        folder.SetEnvironment("VASK_PROBE_THEN_STATUS", "1");
        folder.KillAfter(120); // an unload or a call that waits for the worker fails the case
        const HostRun run = folder.Run({"-xd1"}, InterruptAt(request));
        EXPECT_NE(folder.LogText().find(kGivenUp), std::string::npos) << "no worker was given up";
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Install answered "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("then GetProperty answered 0\nthen status 7\n"), std::string::npos)
            << run.out;
        EXPECT_NE(
            run.err.find(
                "vaskflash: GetProperty refused: a flash worker of an earlier call in this process "
                "was given up"),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("unloaded\n"), std::string::npos) << run.out;
        // Written as the program ended, the library still loaded.
        EXPECT_GE(RequestsWritten(folder), request);
    }
}

} // namespace
