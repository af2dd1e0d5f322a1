// Memory that runs out while the host reads what the library did and makes
// its report: the host's own hook (VASK_HOST_ALLOCATION_FAULT,
// host/allocation_faults.h), in the host built for the tests with it
// (vask_allocation_fault_host), fails each allocation of the host's end of a
// run in turn, in one copy of the run per allocation, and every copy that
// asked for a document writes exactly one, which a real parser reads, whose
// result is the word of the exit status the copy ended with, as its last
// line says. Each allocation fails once, and from each on every one fails
// (as when no memory comes back). The deployed host reads no such setting.
#include "host_run.h"
#include "json_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;
using Json = nlohmann::json;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A road of a run and where its document goes.
struct Road {
    const char* name;
    std::vector<std::string> arguments;
    std::string machine;
    int runsBefore;
    int exitStatus; // of the host's own run, which fails nothing
    bool toFile;    // the document in report.json, else on standard output
};

const Road kRoads[] = {
    {"an update", {"--json"}, "", 0, 3, false},
    {"a failure after a change",
     {"--json=report.json"},
     "<machine base=\"default\"><sep-fault product=\"SEP-PRODUCT-02\" key=\"5\" asc=\"0x26\" opcode=\"0x3B\" "
     "times=\"forever\"/></machine>",
     0,
     4,
     true},
    {"nothing to do", {"--json"}, "", 1, 0, false},
    {"a listing", {"-q", "--json=report.json"}, "", 0, 0, true},
};

// Sweeps the road (`how`: "sweep" fails each allocation once, "sweep+"
// from each on) and judges every copy.
void SweepRoad(const Road& road, const std::string& how) {
    SCOPED_TRACE(std::string(road.name) + ", " + how);
    RunFolder folder;
    for (int i = 0; i < road.runsBefore; ++i) {
        folder.Run({}, road.machine);
    }
    const std::filesystem::path copies = folder.Path() / "copies";
    std::filesystem::create_directories(copies);
    folder.SetProgram(VASK_ALLOCATION_FAULT_HOST);
    folder.SetEnvironment("VASK_HOST_ALLOCATION_FAULT", how + ":" + copies.string());
    const HostRun run = folder.Run(road.arguments, road.machine);
    EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
    EXPECT_EQ(run.exitCode, road.exitStatus) << run.out << run.err;

    size_t judged = 0;
    size_t cut = 0; // copies whose document says its list is not whole
    std::set<size_t> numbers; // of the allocations swept
    for (const auto& entry : std::filesystem::directory_iterator(copies)) {
        if (entry.path().extension() != ".end") {
            continue;
        }
        const std::string n = entry.path().stem().string();
        SCOPED_TRACE("allocation " + n);
        ++judged;
        numbers.insert(std::stoul(n));
        const std::string end = ReadFile(entry.path());
        const std::string out = ReadFile(copies / (n + ".out"));
        const std::string err = ReadFile(copies / (n + ".err"));
        EXPECT_FALSE(HostTest::HasSanitizerReport(err)) << err;
        ASSERT_EQ(end.compare(0, 5, "exit "), 0) << end << err;
        const int status = std::stoi(end.substr(5));
        // One document: a second one, or a piece of one, after it fails the
        // parse.
        Json document;
        try {
            document = Json::parse(ReadFile(copies / (n + ".json")));
        } catch (const Json::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << err;
            continue;
        }
        ASSERT_TRUE(document["result"].is_string()) << document.dump(2);
        const std::string result = document["result"].get<std::string>();
        EXPECT_EQ(HostTest::ExitStatusOfWord(result), status) << result << "\n" << err;
        EXPECT_EQ(document["exit_status"], status);
        EXPECT_EQ(HostTest::ResultWord(out), result) << out;
        EXPECT_EQ(document["schema_version"], 1);
        // A list that is not whole says why; one that is agrees with the
        // device lines.
        ASSERT_TRUE(document["device_list_whole"].is_boolean()) << document.dump(2);
        if (document["device_list_whole"].get<bool>()) {
            EXPECT_TRUE(document["device_list_note"].is_null()) << document.dump(2);
            EXPECT_EQ(HostTest::DevicesDisagree(document, out), "") << out;
        } else {
            ++cut;
            EXPECT_FALSE(HostTest::TextOf(document["device_list_note"], "").empty()) << document.dump(2);
        }
    }
    // Every allocation of the host's end of the run was swept, from the
    // first, with taking what each call sent out of the host's channels:
    // none was counted outside the copies.
    // (The host's reader of the component log's lines allocates as its
    // reads come, between the sweep's points: on a loaded machine the host
    // may count one more there than the copies of the point before did,
    // and a number falls between two points. A few such are let pass.)
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_LE(*numbers.rbegin() - numbers.size(), 2u) << "allocations swept: " << numbers.size();
    // The sweep reached the reading and the rendering: most copies could
    // not give their devices.
    EXPECT_GT(judged, 10u);
    EXPECT_GT(cut, judged / 2) << judged << " copies";
    if (road.toFile) {
        EXPECT_EQ(HostTest::TemporaryFiles(folder), std::vector<std::string>());
    }
}

// The deployed host has none of the hook: given the setting, it fails no
// allocation and makes no copy; the run and its document are whole.
TEST(AllocationFaults, TheDeployedHostReadsNoSetting) {
    for (const std::string setting : {"1+", "sweep:"}) {
        SCOPED_TRACE(setting);
        RunFolder folder;
        const std::filesystem::path copies = folder.Path() / "copies";
        std::filesystem::create_directories(copies);
        folder.SetEnvironment("VASK_HOST_ALLOCATION_FAULT",
                              setting == "sweep:" ? setting + copies.string() : setting);
        const HostRun run = folder.Run({"--json=report.json"});
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        const Json document = Json::parse(folder.Read("report.json"));
        EXPECT_EQ(document["result"], "updated-reboot-required");
        EXPECT_EQ(document["device_list_whole"], true) << document.dump(2);
        EXPECT_EQ(document["devices"].size(), 7u);
        EXPECT_EQ(HostTest::DevicesDisagree(document, run.out), "") << run.out;
        EXPECT_TRUE(std::filesystem::is_empty(copies));
    }
}

TEST(AllocationFaults, EachAllocationFailingOnceLeavesOneDocumentSayingTheExitStatus) {
    for (const Road& road : kRoads) {
        SweepRoad(road, "sweep");
    }
}

TEST(AllocationFaults, EachAllocationFromWhichAllFailLeavesOneDocumentSayingTheExitStatus) {
    for (const Road& road : kRoads) {
        SweepRoad(road, "sweep+");
    }
}

} // namespace
