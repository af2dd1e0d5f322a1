// The controller-firmware and cache-module roads as a user sees them: an
// Install with the controller package (packages/controller-flash) on the
// two-controller machine, one fault per row, and what the run counts and
// answers. The state file tells what each part runs afterwards.
#include "host_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kCacheController[] = "\\\\.\\Scsi0:/CISS:0000000000000000/firmware";
const char kCacheModule[] = "\\\\.\\Scsi0:/CISS:0000000000000000/cache-module";
const char kPlainController[] = "\\\\.\\Scsi1:/CISS:0000000000000000/firmware";

// The requests of a clean run of the road.
const std::string& CleanRequests() {
    static const std::string requests = [] {
        RunFolder folder("controller-flash", {});
        folder.Run({}, "<machine base=\"controller-flash\"/>");
        return folder.Read("sandbox/vask-requests.txt");
    }();
    return requests;
}

std::string RequestFault(const std::string& path, const std::string& what, int n,
                         const std::string& kind) {
    size_t number = HostTest::NthRequest(CleanRequests(), path, what, n);
    EXPECT_NE(number, 0u) << what << " #" << n << " on " << path;
    return "<request-fault request=\"" + std::to_string(number) + "\" kind=\"" + kind + "\"/>";
}

struct Row {
    const char* name;
    std::string base;
    std::string faults;   // inside <machine>
    std::string tag;      // replaces the package's tag when not empty
    int exitCode;         // the host's exit status
    const char* text;     // the status text
    const char* code;     // the engine result line, or null
    std::map<std::string, std::string> state; // part -> revision ("" absent)
    std::vector<std::string> logged;          // in the component log
    std::vector<std::string> absent;          // not in the component log
};

TEST(ControllerFlashRoad, EachClassCountsWhatWasNotDone) {
    const std::string scsi0 = "\\\\.\\Scsi0:";
    const std::string scsi1 = "\\\\.\\Scsi1:";
    const std::vector<Row> rows = {
        {"baseline: both controllers and the cache module flashed", "controller-flash", "", "", 3,
         "\nComplete Success - Requires Reboot\n", "Return code : 1\n",
         {{kCacheController, "2.00"}, {kCacheModule, "5"}, {kPlainController, "2.00"}},
         {"FW is applicable to 'E9B03304'", "FW is applicable to 'E9B03301'"},
         {"could not read", "not checked"}},
        {"a controller that answers it has no cache module", "controller-flash-no-cache", "", "",
         3, "\nComplete Success - Requires Reboot\n", "Return code : 1\n",
         {{kCacheController, "2.00"}, {kCacheModule, ""}, {kPlainController, "2.00"}},
         {"Device refused OPERATION_WRITE_FLASH_FBWC"},
         {"could not read", "not checked"}},
        {"the first identify fails: a failed controller", "controller-flash",
         "<controller-fault path=\"" + scsi0 + "\" opcode=\"0x11\" key=\"4\" asc=\"0x44\" "
         "times=\"forever\"/>",
         "", 4, "\nPartial Success\n", "Return code : 13\n",
         {{kCacheController, "1.00"}, {kCacheModule, "3"}, {kPlainController, "2.00"}},
         {"failed, status ATTR_VALUE_STATUS_COMMUNICATION_FAILED, could not read: firmware "
          "version, cache module revision\n"},
         {}},
        {"the CSMI status of the Install's discovery fails: a failed controller",
         "controller-flash", RequestFault(scsi0, "CsmiControllerStatus", 3, "failed"), "", 4,
         "\nPartial Success\n", "Return code : 13\n",
         {{kCacheController, "1.00"}, {kCacheModule, "3"}, {kPlainController, "2.00"}},
         {"failed, status ATTR_VALUE_STATUS_UNKNOWN, could not read: firmware version, cache "
          "module revision\n"},
         {}},
        {"the cache status sense fails: the module unknown", "controller-flash",
         "<controller-fault path=\"" + scsi0 + "\" opcode=\"0xC1\" key=\"4\" asc=\"0x44\" "
         "times=\"forever\"/>",
         "", 4, "\nPartial Success\n", "Return code : 13\n",
         {{kCacheController, "2.00"}, {kCacheModule, "3"}, {kPlainController, "2.00"}},
         {"Cache module of "}, {}},
        // The Install's second identify (the controller read's re-read): the
        // status run before it sends eight.
        {"the identify re-read comes back short: not 'no cache module'", "controller-flash",
         RequestFault(scsi0, "ciss-0x26-0x11", 10, "short-reply"), "", 4, "\nPartial Success\n",
         "Return code : 13\n",
         {{kCacheController, "2.00"}, {kCacheModule, "3"}, {kPlainController, "2.00"}},
         {"Cache module of ", "could not read: "}, {}},
        {"the controller flash answered with an underrun", "controller-flash",
         "<controller-fault path=\"" + scsi1 + "\" opcode=\"0xF7\" command-status=\"2\"/>", "", 4,
         "\nPartial Success\n", nullptr,
         {{kCacheController, "2.00"}, {kCacheModule, "5"}, {kPlainController, "1.00"}},
         {"The array flash operation failed"}, {}},
        // The failed cache-module flash ends the walk (a controller's
        // non-zero result does), so the second controller stays old too.
        {"the cache-module flash answered with an underrun", "controller-flash",
         "<controller-fault path=\"" + scsi0 + "\" opcode=\"0x6C\" command-status=\"2\"/>", "", 4,
         "\nPartial Success\n", nullptr,
         {{kCacheController, "2.00"}, {kCacheModule, "3"}, {kPlainController, "1.00"}},
         {"The FBWC PIC flash operation failed"}, {}},
        {"a tag of subsystem vendor and device names one board", "controller-flash", "",
         "e9b03304", 3, "\nComplete Success - Requires Reboot\n", "Return code : 1\n",
         {{kCacheController, "2.00"}, {kCacheModule, "5"}, {kPlainController, "1.00"}},
         {"FW is applicable to 'E9B03304'", "FW is not applicable to 'E9B03301'"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder("controller-flash", {});
        if (!row.tag.empty()) {
            std::string tags = folder.Read("vk00044.xml");
            std::string::size_type at = tags.find("<sw_key name=\"E9B0\"/>");
            ASSERT_NE(at, std::string::npos);
            tags.replace(at, 22, "<sw_key name=\"" + row.tag + "\"/>");
            folder.Write("vk00044.xml", tags);
        }
        HostRun run = folder.Run({}, "<machine base=\"" + row.base + "\">" + row.faults + "</machine>");
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        EXPECT_NE(run.out.find(row.text), std::string::npos) << run.out;
        if (row.code != nullptr) {
            EXPECT_NE(run.out.find(row.code), std::string::npos) << run.out;
        }
        std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
        for (const auto& part : row.state) {
            auto found = state.find(part.first);
            EXPECT_EQ(found == state.end() ? std::string() : found->second, part.second)
                << part.first;
        }
        std::string log = folder.LogText();
        for (const std::string& line : row.logged) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
        for (const std::string& line : row.absent) {
            EXPECT_EQ(log.find(line), std::string::npos) << line;
        }
    }
}

// The machine's description file (platform/sim/machines/controller-flash.xml,
// what `VASK_MACHINE=controller-flash scripts/run.sh` runs) behaves as the
// machine built in code: the same requests, answer and firmware afterwards;
// a second run on it finds nothing to do.
TEST(ControllerFlashRoad, TheDescriptionFileRunsAsTheBuiltMachine) {
    std::ifstream in(std::string(VASK_PACKAGES_FOLDER) + "/../platform/sim/machines/controller-flash.xml", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    RunFolder folder("controller-flash", {});
    HostRun first = folder.Run({}, file);
    EXPECT_FALSE(HostTest::HasSanitizerReport(first.err)) << first.err;
    EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
    EXPECT_NE(first.out.find("Complete Success - Requires Reboot"), std::string::npos) << first.out;
    EXPECT_EQ(folder.Read("sandbox/vask-requests.txt"), CleanRequests());
    const std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
    const std::map<std::string, std::string> expected = {
        {kCacheController, "2.00"}, {kCacheModule, "5"}, {kPlainController, "2.00"}};
    EXPECT_EQ(state, expected);

    HostRun second = folder.Run({}, file);
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_NE(second.out.find("Install status: 1"), std::string::npos) << second.out;
}

// A request of a controller's flash throws (std::bad_alloc, no memory) after
// the flash itself went through: the engine run ends there, and the
// controller whose flash was requested, with no answer seen, may run its new
// firmware (the state file says it does). Its line says so and the run is
// partial (exit 4), never "failed" (exit 1, nothing changed) nor "outcome not
// recorded".
TEST(ControllerFlashRoad, AControllerFlashWithNoEndSeenMayHaveChanged) {
    const std::string notKnown = "failed (its flash ended before it reported: what it runs is not known)";
    const struct {
        const char* name;
        std::string fault;
        std::map<std::string, std::string> state;
        std::vector<std::string> lines;
    } rows[] = {
        // The resume that follows the first controller's flash.
        {"the first controller's resume", RequestFault("\\\\.\\Scsi0:", "ciss-0x27-0x99", 1, "throw"),
         {{kCacheController, "2.00"}, {kCacheModule, "3"}, {kPlainController, "1.00"}},
         {"  controller Q510x (slot 0b, AC:133152686): 1.00 -> 2.00, " + notKnown}},
        {"the second controller's resume", RequestFault("\\\\.\\Scsi1:", "ciss-0x27-0x99", 1, "throw"),
         {{kCacheController, "2.00"}, {kCacheModule, "5"}, {kPlainController, "2.00"}},
         {"  controller Q510x (slot 0b, AC:133152686): 1.00 -> 2.00, updated - active after reboot",
          "  cache module FBWC (on controller Q510x, slot 0b, AC:133152686): 3.00 -> 5.00, updated - active after "
          "reboot",
          "  controller V163 (slot 0b, AC:1116666866): 1.00 -> 2.00, " + notKnown}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder("controller-flash", {});
        const HostRun run = folder.Run({}, "<machine base=\"controller-flash\">" + row.fault + "</machine>");
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_NE(folder.Read("sandbox/vask-requests.txt").find("fault landed"), std::string::npos);
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        EXPECT_EQ(HostTest::ResultWord(run.out), "partial") << run.out;
        EXPECT_EQ(HostTest::ReadMachineState(folder), row.state);
        for (const std::string& line : row.lines) {
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n---\n" << run.out;
        }
        EXPECT_EQ(run.out.find("outcome not recorded"), std::string::npos) << run.out;
    }
}

} // namespace
