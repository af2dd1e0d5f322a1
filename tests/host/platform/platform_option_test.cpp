// "--platform=<sim|linux|windows>": the host's own option, taken off the command
// line the component reads and handed to the library as VASK_PLATFORM; an
// unknown platform, in the option or the environment, refused before the
// library loads.
#include "host/host_options.h"
#include "host/host_setup.h"
#include "tests/host/host_run.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/process/environment.h"

namespace {

using HostTest::HostRun;
using HostTest::RunFolder;

TEST(PlatformOptionTest, TheOptionIsTakenOffWithItsValueChecked) {
    // This build's system and the other one, whose platform it has not.
    const bool posix = TestSupport::PosixSystem();
    const std::string ownName = posix ? "linux" : "windows";
    const std::string otherName = posix ? "windows" : "linux";
    const std::string own = "--platform=" + ownName;
    const std::string other = "--platform=" + otherName;
    const std::string notHere = "option \"" + other + "\": " +
                                (posix ? "the windows platform is not on Linux (sim or linux)"
                                       : "the linux platform is not on Windows (sim or windows)");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> left; // when taken without an error
        const char* value;
        const char* error; // a piece of it; null: none
    } cases[] = {
        {{"host", "-f"}, {"host", "-f"}, "", nullptr},
        {{"host", own, "-f"}, {"host", "-f"}, ownName.c_str(), nullptr},
        {{"host", "-q", "--platform=sim"}, {"host", "-q"}, "sim", nullptr},
        {{"host", "--platform"},
         {},
         "",
         "option \"--platform\" needs a value: --platform=sim, --platform=linux or --platform=windows"},
        {{"host", "--platform="}, {}, "", "option \"--platform=\" needs a value"},
        {{"host", "--platform=solaris"},
         {},
         "solaris",
         "option \"--platform=solaris\": \"solaris\" is no platform (sim, linux or windows)"},
        {{"host", other}, {}, otherName.c_str(), notHere.c_str()},
        {{"host", "--platform=sim", "--platform=linux"},
         {},
         "sim",
         "option \"--platform\" given twice"},
        // Not the option: left for the component, which refuses them.
        {{"host", "-platform=linux", "--platforms"},
         {"host", "-platform=linux", "--platforms"},
         "",
         nullptr},
        {{"--platform=linux"}, {"--platform=linux"}, "", nullptr}, // the program's own name
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        const Host::PlatformOption option = Host::TakePlatformOption(arguments);
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(c.value, option.value);
        if (c.error != nullptr) {
            EXPECT_NE(std::string::npos, option.error.find(c.error)) << option.error;
        } else {
            EXPECT_EQ("", option.error);
            EXPECT_EQ(c.left, arguments);
            EXPECT_EQ(option.taken, c.left != c.arguments);
        }
    }
}

TEST(PlatformOptionTest, TheSimulatedPlatformRunsAsWithoutTheOptionAndAnUnknownOneIsAUsageError) {
    RunFolder folder;
    const HostRun run = folder.Run({"--platform=sim", "--json"});
    EXPECT_EQ(3, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"result\": \"updated-reboot-required\""))
        << run.out;
    // The component never saw the option.
    EXPECT_EQ(std::string::npos, folder.LogText().find("platform"));

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* environment; // VASK_PLATFORM; null: unset
        const char* said;
    } cases[] = {
        {"an unknown platform",
         {"--platform=solaris"},
         nullptr,
         "vaskflash-host: option \"--platform=solaris\": \"solaris\" is no platform (sim, linux or windows) "
         "(see "
         "vaskflash-host -h); nothing was run\n"},
        {"no value", {"-f", "--platform"}, nullptr, "option \"--platform\" needs a value"},
        {"an unknown VASK_PLATFORM",
         {},
         "Linux",
         "VASK_PLATFORM \"Linux\" is no platform (sim, linux or windows)"},
        {"the other system's platform",
         {TestSupport::PosixSystem() ? "--platform=windows" : "--platform=linux"},
         nullptr,
         TestSupport::PosixSystem() ? "the windows platform is not on Linux (sim or linux)"
                                    : "the linux platform is not on Windows (sim or windows)"},
        {"the other system's VASK_PLATFORM",
         {},
         TestSupport::PosixSystem() ? "windows" : "linux",
         TestSupport::PosixSystem() ? "VASK_PLATFORM: the windows platform is not on Linux"
                                    : "VASK_PLATFORM: the linux platform is not on Windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder refused;
        if (c.environment != nullptr) {
            refused.SetEnvironment("VASK_PLATFORM", c.environment);
        }
        const HostRun answer = refused.Run(c.arguments);
        EXPECT_EQ(2, answer.exitCode) << answer.out << answer.err;
        EXPECT_NE(std::string::npos, answer.err.find(c.said)) << answer.err;
        EXPECT_EQ("usage-error", HostTest::ResultWord(answer.out));
        // The library was never loaded: no log, no machine state.
        EXPECT_EQ("", refused.LogText());
        EXPECT_FALSE(
            std::filesystem::exists(refused.Path() / "sandbox" / "vask-machine-state.txt"));
    }

    RunFolder help;
    const HostRun shown = help.Run({"-h"});
    EXPECT_NE(std::string::npos,
              shown.out.find("--platform=linux reaches the devices the Linux kernel shows"))
        << shown.out;
}

// On Windows, --platform=windows runs on the storage Windows lists: under
// Wine none (its SetupAPI lists no storage device), so the run finds no
// device, says so, and reads and writes no simulated machine's file.
TEST(PlatformOptionTest, OnWindowsTheWindowsPlatformRunsOnWhatTheSystemLists) {
    if (TestSupport::PosixSystem()) {
        GTEST_SKIP() << "the Windows storage stack is Windows's";
    }
    RunFolder folder;
    const HostRun run = folder.Run({"--platform=windows", "--json"});
    EXPECT_EQ(run.exitCode, HostTest::ExitStatusOfWord("no-device")) << run.out << run.err;
    EXPECT_NE(run.out.find("\"result\": \"no-device\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"machine\": \"windows\""), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox" / "vask-machine-state.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "sandbox" / "vask-requests.txt"));
}

} // namespace
