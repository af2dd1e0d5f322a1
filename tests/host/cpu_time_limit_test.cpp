// A CPU-time limit on the host ("ulimit -t", RLIMIT_CPU: a batch system's
// or a service's limit), on the large machine (200 processors), whose run
// takes more CPU time than the limit. The kernel sends SIGXCPU at the soft
// limit and again each second of CPU time after it, and SIGKILL at the hard
// one. The soft limit is a stop, as an interrupt is: the run ends with its
// Result: line and an exit status of the table, never by the signal; the
// device lines name as updated exactly as many processors as the machine's
// state file holds at the package's version; and the next run, without the
// limit, finishes the rest. The hard limit is far enough that the stopped
// run ends first: CPU time, not real time, so a loaded machine changes only
// where the run stops.
#include "host_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kCpuLimitNotice[] = "CPU-time limit reached (SIGXCPU): the run stops as when interrupted\n";
constexpr size_t kLargeMachineProcessors = 200;

std::string LargeMachine() {
    return (std::filesystem::path(VASK_PACKAGES_FOLDER) / "../platform/sim/machines/large.xml").string();
}

size_t AtVersion(const std::map<std::string, std::string>& state, const std::string& version) {
    return static_cast<size_t>(std::count_if(state.begin(), state.end(), [&](const auto& processor) {
        return processor.second == version;
    }));
}

void ExpectResultLine(const HostRun& run, const char* word) {
    const std::string last = std::string("Result: ") + word + "\n";
    ASSERT_GE(run.out.size(), last.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
}

// One run under the limit (soft `soft` seconds) and the next without it;
// `stopped` says whether the limit met the run.
void RunUnderTheLimit(unsigned soft, bool& stopped) {
    RunFolder folder("large", {});
    folder.SetEnvironment("VASK_MACHINE", LargeMachine());
    // SIGXCPU at the soft limit and each second after it; the hard limit
    // past the stopped run's end, so that it is not what ends it.
    folder.LimitCpuTime(soft, soft + 120);
    const HostRun run = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "\n" << run.out << run.err;
    stopped = run.err.find(kCpuLimitNotice) != std::string::npos;
    const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    ASSERT_EQ(state.size(), kLargeMachineProcessors) << folder.Read("sandbox/vask-machine-state.txt");
    const size_t flashed = AtVersion(state, "2.00");
    std::cout << "CPU-time limit " << soft << " s: exit "
              << run.exitCode << " after " << run.cpuSeconds << " s, " << flashed << " of "
              << kLargeMachineProcessors << " processors flashed" << std::endl;
    // The limit met the run during Install (partial when something was
    // flashed, interrupted when nothing was), or before it (interrupted,
    // Install not called); said once, never a second interrupt.
    if (stopped) {
        EXPECT_EQ(run.err.find(kCpuLimitNotice), run.err.rfind(kCpuLimitNotice)) << run.err;
        EXPECT_EQ(run.err.find("Second interrupt"), std::string::npos) << run.err;
        EXPECT_EQ(run.exitCode, flashed > 0 ? 4 : 1) << run.out << run.err;
        ExpectResultLine(run, flashed > 0 ? "partial" : "interrupted");
        EXPECT_LT(flashed, kLargeMachineProcessors);
    } else {
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        ExpectResultLine(run, "updated-reboot-required");
    }
    // Every processor the lines call updated runs 2.00, and every one at 2.00
    // is called updated.
    const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
    EXPECT_FALSE(list.incomplete) << run.out;
    EXPECT_EQ(list.changed.size(), flashed) << run.out;
    for (const std::string& changed : list.changed) {
        EXPECT_NE(changed.find(" -> 2.00"), std::string::npos) << changed;
    }
    EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());

    // The next run, without the limit, flashes what is left.
    folder.NoCpuTimeLimit();
    const HostRun next = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(next.err)) << next.err;
    EXPECT_EQ(next.exitCode, stopped ? 3 : 0) << next.out << next.err;
    ExpectResultLine(next, stopped ? "updated-reboot-required" : "nothing-to-do");
    EXPECT_EQ(AtVersion(HostTest::ReadMachineState(folder), "2.00"), kLargeMachineProcessors);
}

TEST(CpuTimeLimit, TheSoftLimitStopsTheRunWithItsVerdictAndTheNextRunFinishes) {
    // The soft limit is set where this build's run flashes: a listing
    // ("-q", one discovery and its report, nothing flashed) takes q seconds
    // of CPU time; a first run takes about three times that, its downloads
    // from about 1.5 q on (after its status query's discovery and
    // Install's), so 1.5 q falls at their start or among them: well inside
    // the run even when the listing was measured on a busy machine.
    RunFolder measure("large", {});
    measure.SetEnvironment("VASK_MACHINE", LargeMachine());
    const HostRun listing = measure.Run({"-q"});
    ASSERT_EQ(listing.exitCode, 0) << listing.out << listing.err;
    std::cout << "A listing took " << listing.cpuSeconds << " s of CPU time" << std::endl;
    unsigned soft = std::max(1u, static_cast<unsigned>(std::ceil(listing.cpuSeconds * 1.5)));
    // A run that ended within the limit (the listing measured slow) is tried
    // again under half the limit, twice at most.
    bool stopped = false;
    for (int tries = 0; tries < 3 && !stopped && !HasFailure(); ++tries, soft = std::max(1u, soft / 2)) {
        SCOPED_TRACE("CPU-time limit " + std::to_string(soft) + " s");
        RunUnderTheLimit(soft, stopped);
        if (soft == 1) {
            break;
        }
    }
    if (!stopped) {
        GTEST_SKIP() << "every run ended within its CPU-time limit: the limit was not met on this build";
    }
}

// The soft limit met while the library loads (the real one builds its
// machine then, before the host asked anything of it): the host notes
// SIGXCPU from the start of main, so the run ends before Install with its
// verdict, never by the signal. A stand-in library raises SIGXCPU as it
// loads.
TEST(CpuTimeLimit, TheSoftLimitWhileTheLibraryLoadsStopsTheRunBeforeInstall) {
    RunFolder folder;
    folder.SetEnvironment("VASK_LIBRARY", VASK_THROWING_COMPONENT_LIBRARY);
    folder.SetEnvironment("VASK_STAND_IN_AT_LOAD", "SIGXCPU");
    const HostRun run = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    ASSERT_EQ(run.signal, 0) << "ended by signal " << run.signal << "\n" << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    ExpectResultLine(run, "interrupted");
    EXPECT_NE(run.err.find("vaskflash-host: interrupted by the CPU-time limit (SIGXCPU) "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": Install was not called, nothing was flashed\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Install returned:"), std::string::npos) << run.out;
}

} // namespace
