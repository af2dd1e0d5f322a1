// A host that calls the real library from several threads: one call at a
// time in a process. A program (probe/call_overlap_probe.cpp) calls Install
// on the default machine and, as its first flash is requested, a second
// export: from another thread, which must wait until the Install has ended
// and then answer as it would have after it, or from the Install's own
// callback, which cannot wait for its own thread and is refused. The
// overlap is made, never hoped for: the Install's callback returns only once
// the other thread's call has said it waits.
#include "host_run.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

// What the probe printed, by its line's name ("first answered", "second
// text", ...): the rest of the line, or a text "<<<...>>>" over several.
std::map<std::string, std::string> ProbeLines(const std::string& out) {
    const char* const names[] = {"first answered", "first text", "second answered", "second status",
                                 "second text", "second waited", "second ended within the first"};
    std::map<std::string, std::string> lines;
    std::string::size_type at = 0;
    while (at < out.size()) {
        std::string::size_type end = out.find('\n', at);
        for (const char* name : names) {
            const std::string start = std::string(name) + " ";
            if (out.compare(at, start.size(), start) != 0) {
                continue;
            }
            const std::string::size_type value = at + start.size();
            if (out.compare(value, 3, "<<<") == 0) {
                end = out.find(">>>\n", value);
                end = end == std::string::npos ? end : end + 3;
            }
            lines[name] = out.substr(value, end == std::string::npos ? end : end - value);
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// How many WRITE BUFFERs each processor got, by "<adapter> <address>", from
// the run's request list.
std::map<std::string, int> WriteBuffersByProcessor(const RunFolder& folder) {
    std::map<std::string, int> counts;
    std::istringstream in(folder.Read("sandbox/vask-requests.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("scsi-0x3B ") == std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        std::string number, kind, adapter, address;
        fields >> number >> kind >> adapter >> address;
        ++counts[adapter + " " + address];
    }
    return counts;
}

struct ProbeRun {
    HostRun run;
    std::map<std::string, std::string> lines;
    std::map<std::string, int> writeBuffers;
    std::map<std::string, std::string> state;
};

ProbeRun RunProbe(const std::string& second, const std::string& from) {
    RunFolder folder;
    folder.SetProgram(VASK_CALL_OVERLAP_PROBE);
    folder.SetEnvironment("VASK_PROBE_SECOND", second);
    folder.SetEnvironment("VASK_PROBE_FROM", from);
    folder.KillAfter(120); // a call that waited for ever fails the test
    ProbeRun probe;
    probe.run = folder.Run({});
    probe.lines = ProbeLines(probe.run.out);
    probe.writeBuffers = WriteBuffersByProcessor(folder);
    probe.state = HostTest::ReadMachineState(folder);
    return probe;
}

// The first Install flashed the machine as if alone: a success that needs a
// reboot (never a discovery), each processor sent its image by this run
// only (as often as a run alone sends it), all at the package's version.
void ExpectFirstInstallAlone(const ProbeRun& probe, const std::map<std::string, int>& alone) {
    EXPECT_FALSE(HostTest::HasSanitizerReport(probe.run.err)) << probe.run.err;
    ASSERT_EQ(probe.run.exitCode, 0) << probe.run.out << probe.run.err;
    EXPECT_EQ(probe.lines.at("first answered"), "2");
    EXPECT_NE(probe.lines.at("first text").find("\nComplete Success - Requires Reboot\n"), std::string::npos)
        << probe.lines.at("first text");
    EXPECT_EQ(probe.lines.at("first text").find("Discovery Successful"), std::string::npos);
    EXPECT_EQ(probe.writeBuffers, alone);
    ASSERT_EQ(probe.state.size(), HostTest::kDefaultMachineOldRevisions.size());
    for (const auto& processor : probe.state) {
        EXPECT_EQ(processor.second, "2.00") << processor.first;
    }
}

const char* const kSecondCalls[] = {"Install", "GetProperty", "GetCurrentVersion"};

// A call from another thread while Install runs waits until it has ended,
// then runs as a call of its own: it answers what it answers when made after
// the Install, and a second Install sends no processor its image again.
TEST(OneCallAtATime, ACallFromAnotherThreadWaitsForTheInstallUnderWay) {
    const ProbeRun alone = RunProbe("", "");
    ExpectFirstInstallAlone(alone, alone.writeBuffers);
    ASSERT_FALSE(alone.writeBuffers.empty());
    for (const char* second : kSecondCalls) {
        SCOPED_TRACE(second);
        const ProbeRun after = RunProbe(second, "after");
        ExpectFirstInstallAlone(after, alone.writeBuffers);
        const ProbeRun overlapped = RunProbe(second, "thread");
        ExpectFirstInstallAlone(overlapped, alone.writeBuffers);
        EXPECT_EQ(overlapped.lines.at("second waited"), "yes") << overlapped.run.err;
        EXPECT_NE(overlapped.run.err.find(std::string("vaskflash: ") + second +
                                          " waits until the Install under way in this process ends\n"),
                  std::string::npos)
            << overlapped.run.err;
        EXPECT_EQ(overlapped.lines.at("second ended within the first"), "no");
        for (const char* name : {"second answered", "second status", "second text"}) {
            EXPECT_EQ(overlapped.lines.count(name), after.lines.count(name)) << name;
            if (after.lines.count(name) != 0 && overlapped.lines.count(name) != 0) {
                EXPECT_EQ(overlapped.lines.at(name), after.lines.at(name)) << name;
            }
        }
        EXPECT_EQ(overlapped.run.err.find(" refused"), std::string::npos) << overlapped.run.err;
    }
}

// A call from inside Install on its own thread (the host's callback calling
// an export) cannot wait for itself: it is refused with a failure answer and
// a line on standard error, and the Install goes on as if alone.
TEST(OneCallAtATime, ACallFromWithinInstallOnItsThreadIsRefused) {
    const ProbeRun alone = RunProbe("", "");
    const struct {
        const char* second;
        const char* status; // GetProperty's record; null: none
        const char* text;   // what its buffer holds; null: none
    } cases[] = {
        {"Install", nullptr, "<<<\nError\n>>>"},
        {"GetProperty", "7", nullptr},
        {"GetCurrentVersion", nullptr, "<<<>>>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const ProbeRun refused = RunProbe(c.second, "callback");
        ExpectFirstInstallAlone(refused, alone.writeBuffers);
        EXPECT_EQ(refused.lines.at("second answered"), "0");
        if (c.status != nullptr) {
            EXPECT_EQ(refused.lines.at("second status"), c.status);
        }
        if (c.text != nullptr) {
            EXPECT_EQ(refused.lines.at("second text"), c.text);
        }
        EXPECT_NE(refused.run.err.find(std::string("vaskflash: ") + c.second +
                                       " refused: the library takes one call at a time, and it was "
                                       "called from within Install on the same thread\n"),
                  std::string::npos)
            << refused.run.err;
    }
}

} // namespace
