// The component log and the discovery report hold, byte for byte, what the
// engine wrote when each line opened, appended and closed its file. The files
// in golden/ were written by that code for the same runs on the default
// machine; only what changes from run to run is set aside before comparing:
// the time stamps, and the engine's "Thread[<id>] is created" lines, whose
// ids are the system's and which the engine thread writes while the worker it
// just started already prints (so their place among the worker's lines is
// not fixed; their order among themselves is).
//
// When the default machine changes, the files change with it: run this test
// once with VASK_WRITE_GOLDEN=1 in the environment to write them anew from
// the current code (it then passes), and review the difference.
#include "host_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

std::string ReadGolden(const std::string& name) {
    std::ifstream in(std::string(VASK_HOST_GOLDEN_FOLDER) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Normalized {
    std::string text;                  // without the thread lines, time stamps replaced
    std::vector<std::string> threads;  // the thread lines, ids replaced, in order
};

Normalized Normalize(const std::string& raw) {
    static const std::regex thread("Thread\\[[0-9]+\\] is created for backend falshing of device: [^\n]*\n");
    static const std::regex stamp("[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}");
    Normalized out;
    std::string rest;
    auto begin = std::sregex_iterator(raw.begin(), raw.end(), thread);
    size_t last = 0;
    for (auto match = begin; match != std::sregex_iterator(); ++match) {
        rest += raw.substr(last, static_cast<size_t>(match->position()) - last);
        last = static_cast<size_t>(match->position() + match->length());
        out.threads.push_back(std::regex_replace(match->str(), std::regex("\\[[0-9]+\\]"), "[id]"));
    }
    rest += raw.substr(last);
    out.text = std::regex_replace(rest, stamp, "<time>");
    return out;
}

bool WritingGolden() {
    const char* flag = std::getenv("VASK_WRITE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

// Compares line by line, so a failure names the first line that differs.
void ExpectSameBytes(const std::string& name, const std::string& written) {
    if (WritingGolden()) {
        std::ofstream out(std::string(VASK_HOST_GOLDEN_FOLDER) + "/" + name, std::ios::binary);
        out << written;
        ASSERT_TRUE(out.good()) << "golden file not written: " << name;
        return;
    }
    const std::string golden = ReadGolden(name);
    Normalized expected = Normalize(golden);
    Normalized actual = Normalize(written);
    ASSERT_FALSE(expected.text.empty()) << "golden file missing";
    EXPECT_EQ(expected.threads, actual.threads);
    if (expected.text == actual.text) {
        return;
    }
    size_t at = 0;
    size_t line = 1;
    while (at < expected.text.size() && at < actual.text.size() && expected.text[at] == actual.text[at]) {
        if (expected.text[at] == '\n') {
            ++line;
        }
        ++at;
    }
    size_t from = expected.text.rfind('\n', at == 0 ? 0 : at - 1);
    from = from == std::string::npos ? 0 : from + 1;
    ADD_FAILURE() << "first difference in line " << line << " (of the text without thread lines)\n"
                  << "expected: " << expected.text.substr(from, 200) << "\nwritten:  "
                  << actual.text.substr(from, 200) << "\nsizes " << expected.text.size() << " and "
                  << actual.text.size();
}

TEST(LogBytes, MainJobWritesTheSameLogAndDiscoveryReport) {
    RunFolder folder;
    HostRun run = folder.Run({});
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    ASSERT_EQ(run.exitCode, 3) << run.out;
    {
        SCOPED_TRACE("component log");
        ExpectSameBytes("main_job.log", folder.LogText());
    }
    {
        SCOPED_TRACE("discovery report of the install-status run");
        ExpectSameBytes("main_job_discover.xml", folder.Read("discover.xml"));
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    }
}

TEST(LogBytes, DiscoveryRunWritesTheSameLogAndReport) {
    RunFolder folder;
    HostRun run = folder.Run({"/d", "out.xml"});
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    {
        SCOPED_TRACE("component log");
        ExpectSameBytes("discovery_run.log", folder.LogText());
    }
    {
        SCOPED_TRACE("discovery report");
        ExpectSameBytes("discovery_run.xml", folder.Read("out.xml"));
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    }
}

} // namespace
