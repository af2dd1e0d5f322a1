// The device list never depends on the component log staying in place: the
// lines a run writes to its log reach the host on a channel of their own
// (platform/process/log_lines.h), so a log renamed (as logrotate does), cut
// (copytruncate) or replaced by a link while the run goes on changes nothing
// the host says of the devices. The run stops itself at a chosen device
// request (a signal fault with signal="STOP", docs/simulator.md), the test
// acts on the log, and the run goes on.
#include "host_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

constexpr char kLog[] = "sandbox/c/vlmsystem/log/R2470.log";
constexpr char kOutsideText[] = "a file outside the run folder\n";

// What the default machine's state file holds changed since before the
// run, as the device list names it.
std::vector<std::string> ChangedInState(const RunFolder& folder) {
    std::vector<std::string> changed;
    for (const auto& part : HostTest::ReadMachineState(folder)) {
        const auto before = HostTest::kDefaultMachineOldRevisions.find(part.first);
        if (before != HostTest::kDefaultMachineOldRevisions.end() && before->second != part.second) {
            changed.push_back(
                HostTest::ChangedDevice("processor " + HostTest::kDefaultMachineProducts.at(part.first), part.second));
        }
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

struct Row {
    const char* name;
    bool duringInstall; // else during the install-status query
    // Acts on the log at `log`; `outside` is a file outside the run folder.
    std::function<int(const std::string& log, const std::string& outside)> act;
    // The library met something other than a regular file at the log's name
    // when it opened the log again, and told it; the cause.
    const char* refused;
};

int Rename(const std::string& log, const std::string&) {
    return ::rename(log.c_str(), (log + ".1").c_str());
}
int Truncate(const std::string& log, const std::string&) {
    return ::truncate(log.c_str(), 0);
}
int LinkTo(const std::string& log, const std::string& target) {
    return ::unlink(log.c_str()) == 0 ? ::symlink(target.c_str(), log.c_str()) : -1;
}
int LinkToNull(const std::string& log, const std::string&) {
    return LinkTo(log, "/dev/null");
}

TEST(MovedComponentLog, TheDeviceListStillEqualsTheMachinesState) {
    const size_t thirdDownload = HostTest::ThirdDownloadOfADefaultRun();
    ASSERT_NE(thirdDownload, 0u);
    const size_t inTheStatusQuery = 10;

    const std::string link = "is a symbolic link, not a regular file";
    const Row rows[] = {
        {"renamed during the status query", false, Rename, nullptr},
        {"renamed during Install", true, Rename, nullptr},
        {"truncated during Install", true, Truncate, nullptr},
        {"replaced by a link to /dev/null during the status query", false, LinkToNull, link.c_str()},
        {"replaced by a link to a file outside during the status query", false, LinkTo, link.c_str()},
        {"replaced by a link to a file outside during Install", true, LinkTo, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunFolder folder;
        RunFolder elsewhere;
        folder.KillAfter(120);
        const std::string log = (folder.Path() / kLog).string();
        const std::string outside = (elsewhere.Path() / "outside.txt").string();
        elsewhere.Write("outside.txt", kOutsideText);
        const HostRun run = folder.RunStoppedOnce(
            {}, HostTest::StopAtRequest(row.duringInstall ? thirdDownload : inTheStatusQuery),
            [&] { ASSERT_EQ(row.act(log, outside), 0) << std::strerror(errno); });
        EXPECT_FALSE(HostTest::HasSanitizerReport(run.err)) << run.err;
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;

        // The list is whole and says what the state file holds: every
        // processor, from its old revision to 2.00.
        const HostTest::DeviceList list = HostTest::ReadDeviceList(run.out);
        EXPECT_TRUE(list.listed) << run.out;
        EXPECT_FALSE(list.incomplete) << run.out;
        EXPECT_EQ(list.changed, ChangedInState(folder)) << run.out;
        EXPECT_EQ(list.changed.size(), HostTest::kDefaultMachineOldRevisions.size()) << run.out;
        // Only SEP-PRODUCT-02's three processors wait for the power-on.
        EXPECT_NE(run.out.find("A reboot activates the new firmware of 3 devices.\n"), std::string::npos) << run.out;

        const std::string cut = "vaskflash-host: the component log " + log + " could not be written in full: ";
        if (row.refused != nullptr) {
            EXPECT_NE(run.err.find(cut + row.refused + "; the device list came whole from the run\n"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err.find(cut), std::string::npos) << run.err;
        }
        // Nothing was written through a link.
        EXPECT_EQ(elsewhere.Read("outside.txt"), kOutsideText);
    }
}

} // namespace
