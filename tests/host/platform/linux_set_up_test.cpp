// On Linux, the set-up check of the enclosure processors' sg nodes.
#include "host/host_options.h"
#include "host/host_setup.h"
#include "platform/linux/linux_testing.h"
#include "platform/process/environment.h"
#include "tests/platform/linux/fake_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// On Linux the set-up check opens each enclosure processor's node, and a
// run without the right to is a set-up error naming it; the simulated
// machine's description and state file are not checked.
TEST(PlatformOptionTest, OnLinuxTheSetUpNamesEachEnclosureNodeWithoutTheRightToOpenIt) {
    LinuxTest::FakeSysfs sysfs;
    sysfs.AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
    sysfs.AddDevice("2:0:1:0", 0x0D,
                    LinuxTest::InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "1.40"), "sg3");
    auto transport = std::make_shared<LinuxTest::FakeTransport>();
    transport->openErrors["/dev/sg3"] = EACCES;
    Platform::Linux::SetSysfsRootForTesting(sysfs.Root());
    Platform::Linux::SetSgTransportForTesting(transport);
    Platform::SetEnvironmentText("VASK_PLATFORM", "linux");
    Platform::SetEnvironmentText("VASK_MACHINE", "/nonexistent/machine.xml");

    Host::Configuration configuration;
    std::vector<std::string> problems = Host::CheckSetUp(Host::CommandLine(), configuration);
    Platform::UnsetEnvironmentText("VASK_PLATFORM");
    std::vector<std::string> simulated = Host::CheckSetUp(Host::CommandLine(), configuration);
    Platform::UnsetEnvironmentText("VASK_MACHINE");
    Platform::Linux::SetSgTransportForTesting(nullptr);
    Platform::Linux::SetSysfsRootForTesting("");

    auto has = [](const std::vector<std::string>& list, const std::string& piece) {
        return std::any_of(list.begin(), list.end(), [&piece](const std::string& line) {
            return line.find(piece) != std::string::npos;
        });
    };
    EXPECT_TRUE(
        has(problems,
            "/dev/sg3 (enclosure processor 2:0:1:0): cannot be opened for reading and writing "
            "(Permission denied); run as root, or with read-write access to /dev/sg3"));
    EXPECT_FALSE(has(problems, "VASK_MACHINE"));
    // The same set-up on the simulated machine checks its description and
    // opens no node.
    EXPECT_TRUE(has(simulated, "VASK_MACHINE /nonexistent/machine.xml"));
    EXPECT_FALSE(has(simulated, "/dev/sg3"));
    EXPECT_EQ(1u, transport->opened.size());
}

} // namespace
