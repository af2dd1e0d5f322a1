// A host killed in the middle of an Install (SIGKILL at a chosen request of
// a clean run's list, `<request-fault kind="signal" signal="KILL"/>`): the machine state file
// holds every processor the component log calls "Updated:" at the new
// version, as the hardware would, and the next run flashes exactly the
// processors still old.
#include "host_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

const char kController[] = "\\\\.\\Scsi0:";
const char kAdapter[] = "\\\\.\\Scsi1:";

// The default machine's processors: the state file's place, the id the log
// names when their flash starts ("## Setting UNIQUE_ID: ...,S:<id> ##") and
// the target of the requests that reach them.
struct Processor {
    const char* place;
    const char* logId;
    const char* target;
};
const Processor kProcessors[] = {
    {"\\\\.\\Scsi0:/CISS:0000000000001001", "16", "CISS:0000000000001001"},
    {"\\\\.\\Scsi0:/CISS:0000000000001101", "17", "CISS:0000000000001101"},
    {"\\\\.\\Scsi0:/CISS:0000000000001201", "18", "CISS:0000000000001201"},
    {"\\\\.\\Scsi0:/CISS:0000000000001301", "19", "CISS:0000000000001301"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:0", "500A0B5E00000001", "CSMI:0:500A0B5E00000001"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:0", "500A0B5E00000002",
     "CSMI:0:500A0B5E00000002"},
    {"\\\\.\\Scsi1:/PHY0/X500A0B5000000001:12/X500A0B5000000002:12/X500A0B5000000003:0",
     "500A0B5E00000003", "CSMI:0:500A0B5E00000003"},
};
const char kNew[] = "2.00"; // the sample package's version

const std::string& CleanRequests() {
    static const std::string requests = [] {
        RunFolder folder;
        folder.Run({});
        return folder.Read("sandbox/vask-requests.txt");
    }();
    return requests;
}

// What a run's component log tells of each processor: the revision its
// flash found ("Updating: <product> PORT: .. BOX: .. from [<found>] to
// [<new>]", after "## Setting UNIQUE_ID: ...,S:<id> ##" names it) and
// whether its product's flash ended in "Updated:".
struct LoggedFlashes {
    std::map<std::string, std::string> found;
    std::set<std::string> updated;
};

LoggedFlashes ReadLog(const std::string& log) {
    LoggedFlashes flashes;
    std::vector<std::string> started; // the places of this product's flash
    std::string place;
    std::istringstream in(log);
    std::string line;
    const std::string idMark = "## Setting UNIQUE_ID: ";
    while (std::getline(in, line)) {
        if (line.rfind("***** Flashing PRODUCT_ID: ", 0) == 0) {
            started.clear();
        } else if (line.rfind(idMark, 0) == 0) {
            size_t s = line.find(",S:");
            size_t end = line.find(" ##", idMark.size());
            place.clear();
            for (const Processor& processor : kProcessors) {
                if (s != std::string::npos && end != std::string::npos && end > s &&
                    line.substr(s + 3, end - s - 3) == processor.logId) {
                    place = processor.place;
                    started.push_back(place);
                }
            }
        } else if (line.rfind("Updating: ", 0) == 0 && !place.empty()) {
            size_t from = line.find(" from [");
            size_t close = line.find(']', from);
            if (from != std::string::npos && close != std::string::npos) {
                flashes.found[place] = line.substr(from + 7, close - from - 7);
            }
        } else if (line.rfind("Updated: ", 0) == 0) {
            flashes.updated.insert(started.begin(), started.end());
            started.clear();
        }
    }
    return flashes;
}

TEST(KilledRun, TheMachineKeepsWhatWasFlashedAndTheRerunFindsOnlyTheRestOld) {
    struct Case {
        const char* name;
        size_t request; // the request the process is killed at
        std::set<std::string> flashed; // the processors holding the new version then
    } cases[] = {
        // The controller's processors and the adapter's first product flashed
        // and reported, the second product's download not started.
        {"at the adapter's second download", HostTest::NthRequest(CleanRequests(), kAdapter, "scsi-0x3B", 2),
         {kProcessors[0].place, kProcessors[1].place, kProcessors[2].place, kProcessors[3].place,
          kProcessors[5].place}},
        // Right after the controller's deferred download finished, before the
        // log could call its processors updated: they keep the image for their
        // next power-on all the same.
        {"after the controller's last download",
         HostTest::NthRequest(CleanRequests(), kController, "ciss-scsi-0x3B", 4) + 1,
         {kProcessors[0].place, kProcessors[1].place, kProcessors[2].place, kProcessors[3].place}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.request, 1u);
        RunFolder folder;
        HostRun killed = folder.Run({}, "<machine base=\"default\"><request-fault request=\"" +
                                            std::to_string(c.request) + "\" kind=\"signal\" signal=\"KILL\"/></machine>");
        EXPECT_FALSE(HostTest::HasSanitizerReport(killed.err)) << killed.err;
        // Killed mid-Install: no answer, no unload.
        EXPECT_EQ(killed.out.find("Install returned:"), std::string::npos) << killed.out;
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox/vask-requests.txt"));
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "sandbox")) {
            EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
        }

        std::map<std::string, std::string> state = HostTest::ReadMachineState(folder);
        ASSERT_EQ(state.size(), std::size(kProcessors)) << folder.Read("sandbox/vask-machine-state.txt");
        for (const std::string& place : ReadLog(folder.LogText()).updated) {
            EXPECT_EQ(state[place], kNew) << place << " is reported updated";
        }
        std::set<std::string> old;
        std::set<std::string> flashed;
        for (const auto& entry : state) {
            (entry.second == kNew ? flashed : old).insert(entry.first);
        }
        EXPECT_EQ(flashed, c.flashed);

        // The rerun writes every processor again (the host's Install forces
        // the flash), but finds old exactly those the state file holds old.
        std::filesystem::remove(folder.Path() / "sandbox/c/vlmsystem/log/R2470.log");
        HostRun rerun = folder.Run({});
        EXPECT_FALSE(HostTest::HasSanitizerReport(rerun.err)) << rerun.err;
        EXPECT_NE(rerun.out.find("Install text:"), std::string::npos) << rerun.out;
        EXPECT_NE(rerun.out.find("Complete Success"), std::string::npos) << rerun.out;
        EXPECT_NE(rerun.out.find("Install returned:"), std::string::npos) << rerun.out;
        const LoggedFlashes flashes = ReadLog(folder.LogText());
        std::set<std::string> foundOld;
        for (const auto& entry : flashes.found) {
            if (entry.second != kNew) {
                foundOld.insert(entry.first);
            }
        }
        EXPECT_EQ(flashes.found.size(), std::size(kProcessors));
        EXPECT_EQ(foundOld, old);
        for (const auto& entry : HostTest::ReadMachineState(folder)) {
            EXPECT_EQ(entry.second, kNew) << entry.first;
        }
    }
}

} // namespace
