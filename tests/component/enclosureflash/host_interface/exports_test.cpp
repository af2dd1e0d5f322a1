// The exports in process: the host's command line (the platform override)
// through Install and the install-status property, the result table, the
// version text; the discovery run is a stand-in that answers a chosen result.
#include "component/enclosureflash/engine/outcome/run_records.h"
#include "component/enclosureflash/engine/device_collection.h"
#include "component/enclosureflash/driver/flash_engine.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/host_interface/exports.h"
#include "component/enclosureflash/host_interface/vask_flash_component.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/component_log.h"
#include "platform/process/command_line.h"
#include "platform/process/module_entry.h"
#include "platform/wide_text.h"
#include "tests/support/machine_lock_holder.h"

#include "../engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the stand-in discovery run answers and what it saw.
int32_t answer = 0;
bool addUpgradableSep = false;
bool flashOne = false;
uint8_t flashingSeen = 0;
int runs = 0;

int32_t DiscoveryStandIn() {
    ++runs;
    flashingSeen = gblFlashing;
    if (flashOne) {
        // A processor flashed, as the engine tells it.
        ++gblFlashed;
        Outcome::ProcessorChosen("SEP-ONE", "1E", "1", "UID", "1.20", "2.00");
        Outcome::ProcessorFlashRequested();
        Outcome::OperationAnswered("SEP flash", true, {});
        Outcome::ProductUpdated("SEP-ONE");
    }
    if (addUpgradableSep) {
        addToDeviceCollection("Expander", "SEP-ONE", "WWID", "UID", "1.20", 1, "", "", DEVICE_ACTION_UPGRADE);
    }
    return answer;
}

// The host's callback: every call formatted and kept.
std::vector<std::string> callbackLines;
int RecordingCallback(const char16_t* format, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    std::u16string f(format);
    if (f == u"%s") {
        text = Platform::NarrowText(va_arg(arguments, const char16_t*));
    } else if (f == u"Return code : %d\n") {
        text = "Return code : " + std::to_string(va_arg(arguments, int)) + "\n";
    } else {
        text = Platform::NarrowText(f);
    }
    va_end(arguments);
    callbackLines.push_back(text);
    return 0;
}

class ExportsTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        answer = 0;
        addUpgradableSep = false;
        flashOne = false;
        flashingSeen = 0;
        runs = 0;
        callbackLines.clear();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        DllMain(nullptr, Platform::DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override {
        DllMain(nullptr, Platform::DLL_PROCESS_DETACH, nullptr);
        Platform::ClearCommandLineOverride();
        Platform::SetCommandLineToArgvFailure(false);
        EngineFixture::TearDown();
    }

    static void CommandLine(const std::u16string& line) { Platform::SetCommandLineOverride(line); }

    // Install with a fresh host buffer: the return value and the buffer's text.
    int32_t RunInstall(std::string& text) {
        std::vector<char16_t> buffer(4096, 0);
        int32_t result = Install(0, &RecordingCallback, buffer.data(), 0, nullptr);
        text = Platform::NarrowText(buffer.data());
        return result;
    }
};

TEST_F(ExportsTest, InterfaceVersionAndUnInstall) {
    int32_t version = 0;
    EXPECT_EQ(GetInterfaceVersion(&version), 1);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(UnInstall(), 1);
}

TEST_F(ExportsTest, ResultTable) {
    struct Case {
        int32_t engine;
        const char* text;
        bool returnCodeLine;
        int callbackValue;
        int32_t returned;
    } cases[] = {
        {0, "\nComplete Success - Requires Reboot\n", true, 1, 2},
        {1, "\nComplete Success - Requires Reboot\n", true, 1, 2},
        {2, "\nUPGRADE- OK\n", false, 0, 1},
        {4, "\nDongrade OK\n", false, 0, 2},
        {5, "\nNo Device Found\n", false, 0, 0},
        {6, "\nUser Interrupted\n", false, 0, 0},
        {7, "\nError\n", false, 0, 0},
        {8, "\nError - Other\n", false, 0, 0},
        {9, "\nCritical Error\n", false, 0, 0},
        {10, "\nError\n", false, 0, 0},
        {11, "\nError\n", false, 0, 0},
        {12, "\nDiscovery Successful\n", false, 0, 1},
        {13, "\nPartial Success\n", true, 13, 0},
        {14, "", false, 0, 14},
        {-1, "", false, 0, -1},
    };
    CommandLine(u"host.exe -s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        answer = c.engine;
        callbackLines.clear();
        std::string text;
        EXPECT_EQ(RunInstall(text), c.returned);
        EXPECT_EQ(text, std::string("Install Started\n\n") + c.text + "\nInstall Finished\n");
        std::vector<std::string> expected = {"Install Started\n\n"};
        if (c.returnCodeLine) {
            expected.push_back("Return code : " + std::to_string(c.callbackValue) + "\n");
        }
        expected.push_back("\nInstall Finished\n");
        EXPECT_EQ(callbackLines, expected);
    }
}

TEST_F(ExportsTest, HelpIsNeitherRewriteNorReboot) {
    CommandLine(u"host.exe -s -h");
    std::string text;
    EXPECT_EQ(RunInstall(text), 1);
    EXPECT_EQ(text, "Install Started\n\n\nInstall Finished\n");
    EXPECT_EQ(MapEngineResult(3).returned, 2); // a genuine 3 keeps its row
}

TEST_F(ExportsTest, ArgumentRewritesAndTheAppendedForce) {
    std::string text;
    // "-FORCE" is not rewritten (an unknown option); "-force" is "/f".
    CommandLine(u"host.exe -s -FORCE");
    RunInstall(text);
    EXPECT_EQ(gblForceFlashing, 1); // from the appended "/f"
    ResetEnclosureFlashForTesting();
    SetDiscoveryRunForTesting(&DiscoveryStandIn);

    // With "/d" nothing is appended.
    CommandLine(u"host.exe /d out.xml");
    answer = 12;
    EXPECT_EQ(RunInstall(text), 1);
    EXPECT_EQ(text, "Install Started\n\n\nDiscovery Successful\n\nInstall Finished\n");
    EXPECT_EQ(gblForceFlashing, 0);
    EXPECT_EQ(gblDiscovery, 1);
}

// A report name longer than the engine holds is an option error: Install
// answers "Error - Other" and 0, the install status is a failure, and no
// discovery run happens; the longest it holds runs.
TEST_F(ExportsTest, DiscoveryPathPastTheEnginesRoomIsAnOptionError) {
    struct Case {
        size_t length;
        bool held;
    } cases[] = {{255, true}, {256, false}, {4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        runs = 0;
        answer = 12;
        CommandLine(u"host.exe /d " + std::u16string(c.length, u'r'));
        std::string text;
        const int32_t returned = RunInstall(text);
        std::vector<int32_t> record(1026, 0);
        GetProperty(5, record.data(), 2052, u"en");
        if (c.held) {
            EXPECT_EQ(returned, 1);
            EXPECT_EQ(text, "Install Started\n\n\nDiscovery Successful\n\nInstall Finished\n");
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(gblDiscoveryPath.str(), std::string(255, 'r'));
            continue;
        }
        EXPECT_EQ(returned, 0);
        EXPECT_EQ(text, "Install Started\n\n\nError - Other\n\nInstall Finished\n");
        EXPECT_EQ(record[0], 7);
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(gblDiscoveryPath.empty());
    }
}

TEST_F(ExportsTest, ProgramPathAloneGivesTwoArguments) {
    WriteFile("sandbox/c/vlmsystem/log/.keep", "");
    GetComponentLog().verbose = 1;
    GetComponentLog().logPath = kDefaultComponentLogPath; // as a previous run left it
    CommandLine(u"\"C:\\Program Files\\host.exe\"");
    std::string text;
    RunInstall(text);
    EXPECT_NE(LogText().find("\n no commandline argument passed \n"), std::string::npos);
    EXPECT_EQ(gblForceFlashing, 1);
}

// A host that keeps the library loaded calls it again and again. A call
// whose command line stops inside a cluster ("-hlx" at "h", the help) leaves
// the parser inside that call's argument vector; the next call goes on in it
// (the rest of the cluster, "l" with "x", names the log file) and reads the
// text of the earlier call, which must still be there (AddressSanitizer sees
// a read of a released one). The vectors kept stay at the one the parser
// stands in and the latest, however many calls the load makes.
TEST_F(ExportsTest, AClusterLeftHalfReadGoesOnInTheNextCallOfTheLoad) {
    for (int call = 0; call < 25; ++call) {
        SCOPED_TRACE(call);
        std::string text;
        CommandLine(u"host.exe -hlx");
        EXPECT_EQ(RunInstall(text), 1);
        EXPECT_EQ(text, "Install Started\n\n\nInstall Finished\n");
        EXPECT_LE(KeptArgumentVectorsForTesting(), 2u);

        GetComponentLog().logPath = kDefaultComponentLogPath;
        CommandLine(u"host.exe -s");
        RunInstall(text);
        EXPECT_EQ(GetComponentLog().logPath, "x");
        EXPECT_LE(KeptArgumentVectorsForTesting(), 2u);

        // A call of its own options reads them from their start.
        CommandLine(u"host.exe -s -l own.log");
        RunInstall(text);
        EXPECT_EQ(GetComponentLog().logPath, "own.log");
        EXPECT_EQ(KeptArgumentVectorsForTesting(), 1u);
    }
}

TEST_F(ExportsTest, SplitterFailure) {
    Platform::SetCommandLineToArgvFailure(true);
    ::testing::internal::CaptureStdout();
    std::string text;
    int32_t result = RunInstall(text);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console, "CommandLineToArgvW failed\n");
    EXPECT_EQ(text, "Install Started\n\n\nInstall Finished\n");
    EXPECT_EQ(runs, 0);
    std::vector<int32_t> record(1026, 0);
    record[0] = 99;
    GetProperty(5, record.data(), 2052, u"en");
    EXPECT_EQ(record[0], 0);
}

TEST_F(ExportsTest, ThirtyThreeArgumentsAndALongArgument) {
    std::u16string line = u"host.exe";
    for (int i = 0; i < 31; ++i) {
        line += u" -t T" + Platform::WidenText(std::to_string(i));
    }
    CommandLine(line); // 63 arguments: the first 32 are taken
    ::testing::internal::CaptureStdout();
    std::string text;
    RunInstall(text);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Only 32 arguments supported. Extra arguments will be ignored\n"), std::string::npos);
    // host, 15 pairs "-t Tn" and a last "-t" whose argument is the appended "/f".
    ASSERT_EQ(GetTags().size(), 16u);
    EXPECT_EQ(GetTags()[14], "T14");
    EXPECT_EQ(GetTags()[15], "/f");

    ResetEnclosureFlashForTesting();
    SetDiscoveryRunForTesting(&DiscoveryStandIn);
    // 2,000 bytes of two-byte characters: cut at 1,023 bytes, on a character boundary.
    std::u16string longTag(1000, u'\u00e9');
    CommandLine(u"host.exe -s -t " + longTag);
    RunInstall(text);
    ASSERT_EQ(GetTags().size(), 1u);
    EXPECT_EQ(GetTags()[0].size(), 1022u);
}

TEST_F(ExportsTest, InstallStatusRunOnlyLooks) {
    addUpgradableSep = true;
    CommandLine(u"host.exe -f -s");
    std::vector<int32_t> record(1026, 0);
    EXPECT_EQ(GetProperty(5, record.data(), 2052, u"en"), 1);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(gblForceFlashing, 0); // "-f" blanked
    EXPECT_EQ(gblDiscovery, 1);     // "/d discover.xml" appended
    EXPECT_STREQ(gblDiscoveryPath.c_str(), "discover.xml");
    EXPECT_EQ(flashingSeen, 0);
    EXPECT_EQ(deviceCollection[0].selected, 1);
    EXPECT_EQ(GetComponentLog().verbose, 1);
    EXPECT_EQ(gblFlashing, 1); // set after the run
}

TEST_F(ExportsTest, InstallStatusScale) {
    struct Case {
        const char* line;
        int32_t engine;
        int32_t status;
    } cases[] = {
        {"host.exe -s -d", 0, 7},      // "-d" last: the engine answers 8
        {"host.exe -s", 5, 6},
        {"host.exe -s", 9, 7},
        {"host.exe -s", 0, 6},          // no records: 14
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        answer = c.engine;
        CommandLine(Platform::WidenText(c.line));
        std::vector<int32_t> record(1026, 0);
        GetProperty(5, record.data(), 2052, u"en");
        EXPECT_EQ(record[0], c.status);
    }
}

TEST_F(ExportsTest, InstallStatusHoldsFlashingOffWhateverTheOptions) {
    // "-t" last takes the appended "/d"; "//" cuts it off; "-c" turns flashing on.
    for (const char* line : {"host.exe -s -t", "host.exe -s //", "host.exe -s -c"}) {
        SCOPED_TRACE(line);
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        flashingSeen = 1;
        CommandLine(Platform::WidenText(line));
        std::vector<int32_t> record(1026, 0);
        GetProperty(5, record.data(), 2052, u"en");
        EXPECT_EQ(flashingSeen, 0);
    }
}

// An Install whose options held flashing off ("-q", "--query", and also
// with "/f") and that flashed nothing answers as a discovery, whatever the
// end rules made of it; a failure keeps its row, and a run that did flash
// (or a flashing one) keeps the table's answer.
TEST_F(ExportsTest, HeldOffInstallAnswersAsADiscovery) {
    struct Case {
        const char* line;
        int32_t engine;
        int32_t flashedEarlier; // what an earlier Install of the process flashed
        bool flashes;
        const char* text;
        int callbackValue; // -1: no "Return code" line
        int32_t returned;
    } cases[] = {
        {"host.exe -q", 0, 0, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe -q", 1, 3, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe -q /f", 0, 0, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe --query", 0, 0, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe -s -q", 2, 0, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe -s -q", 4, 0, false, "\nDiscovery Successful\n", -1, 1},
        {"host.exe -q", 8, 0, false, "\nError - Other\n", -1, 0},
        {"host.exe -q", 13, 0, false, "\nPartial Success\n", 13, 0},
        {"host.exe -q", 1, 0, true, "\nComplete Success - Requires Reboot\n", 1, 2},
        {"host.exe -s", 0, 0, false, "\nComplete Success - Requires Reboot\n", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " engine " + std::to_string(c.engine));
        ResetEnclosureFlashForTesting();
        SetDiscoveryRunForTesting(&DiscoveryStandIn);
        CommandLine(Platform::WidenText(c.line));
        answer = c.engine;
        gblFlashed = c.flashedEarlier;
        flashOne = c.flashes;
        callbackLines.clear();
        std::string text;
        EXPECT_EQ(RunInstall(text), c.returned);
        EXPECT_EQ(text, std::string("Install Started\n\n") + c.text + "\nInstall Finished\n");
        std::vector<std::string> expected = {"Install Started\n\n"};
        if (c.callbackValue >= 0) {
            expected.push_back("Return code : " + std::to_string(c.callbackValue) + "\n");
        }
        expected.push_back("\nInstall Finished\n");
        EXPECT_EQ(callbackLines, expected);
    }
}

// The status query with "-q" tells that an update applies (it does); the
// Install that follows in the process still only looks.
TEST_F(ExportsTest, QueryThenInstallWithQueryOptionFlashesNothing) {
    addUpgradableSep = true;
    CommandLine(u"host.exe -q");
    std::vector<int32_t> record(1026, 0);
    GetProperty(5, record.data(), 2052, u"en");
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(gblFlashing, 1); // set by the status run
    flashingSeen = 1;
    std::string text;
    EXPECT_EQ(RunInstall(text), 1);
    EXPECT_EQ(flashingSeen, 0);
    EXPECT_EQ(text, "Install Started\n\n\nDiscovery Successful\n\nInstall Finished\n");
}

// Another process holds the machine: Install and the status query refuse at
// once, say so, run nothing and write nothing; once that process is gone
// (killed, as a crash would end it) the next Install runs.
TEST_F(ExportsTest, AnotherRunHoldsTheMachine) {
    const std::string sandbox = (Folder() / "sandbox").string();
    TestSupport::MachineLockHolder other(sandbox);
    ASSERT_TRUE(other.Holds());
    const std::string message =
        "another run is using this machine, process " + std::to_string(other.Pid()) + "\n";
    CommandLine(u"host.exe -s");
    ::testing::internal::CaptureStderr();
    std::string text;
    EXPECT_EQ(RunInstall(text), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message);
    EXPECT_EQ(text, "Install Started\n\n\nError\n\nInstall Finished\n");
    EXPECT_EQ(callbackLines,
              (std::vector<std::string>{"Install Started\n\n", message, "\nInstall Finished\n"}));

    ::testing::internal::CaptureStderr();
    std::vector<int32_t> record(1026, 0);
    GetProperty(5, record.data(), 2052, u"en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message);
    EXPECT_EQ(record[0], 7);

    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(FileExists("discover.xml"));
    EXPECT_FALSE(FileExists("vasklog.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox)) {
        EXPECT_EQ(entry.path().filename(), "vask-machine.lock"); // nothing else written
    }

    other.Kill();
    callbackLines.clear();
    EXPECT_EQ(RunInstall(text), 2);
    EXPECT_EQ(runs, 1);
}

// The lock is taken by the status query and kept for the Install: no other
// process slips in between.
TEST_F(ExportsTest, TheStatusQueryKeepsTheMachineForTheInstall) {
    CommandLine(u"host.exe -s");
    std::vector<int32_t> record(1026, 0);
    GetProperty(5, record.data(), 2052, u"en");
    TestSupport::MachineLockHolder other((Folder() / "sandbox").string());
    EXPECT_EQ(other.Outcome(), Platform::MachineLockAnswer::HeldByOther);
    EXPECT_EQ(other.Holder(), static_cast<long>(::getpid()));
    std::string text;
    RunInstall(text);
    EXPECT_EQ(runs, 2);
    // Still held after the Install, until the library unloads.
    TestSupport::MachineLockHolder after((Folder() / "sandbox").string());
    EXPECT_EQ(after.Outcome(), Platform::MachineLockAnswer::HeldByOther);
}

TEST_F(ExportsTest, CurrentVersionOnceAndOnlyWhenItFits) {
    std::vector<char16_t> buffer(256, u'#');
    buffer[0] = 0;
    EXPECT_EQ(GetCurrentVersion(buffer.data(), 256), 1);
    EXPECT_EQ(buffer[0], 0); // nothing before a run

    addToDeviceCollection("Expander", "SEP-ONE", "W", "U", "2.1", 1, "", "", 1);
    addToDeviceCollection("Expander", "SEP-TWO", "W", "U", "1.05", 1, "", "", 1);
    std::string expected = "\r\nSEP-ONE: 2.10\n\r\nSEP-TWO: 1.05\n";
    EXPECT_EQ(GetCurrentVersion(buffer.data(), static_cast<int32_t>(expected.size())), 0); // no room for the zero
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetCurrentVersion(buffer.data(), static_cast<int32_t>(expected.size() + 1)), 1);
    EXPECT_EQ(Platform::NarrowText(buffer.data()), expected);
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(GetCurrentVersion(buffer.data(), 256), 1);
    EXPECT_EQ(buffer[0], 0); // once per process
    // A device whose version changed gets a second line; an unchanged one none.
    deviceCollection[0].version = 2.2f;
    EXPECT_EQ(std::string(BuildVersionText()), expected + "\r\nSEP-ONE: 2.20\n");
}

TEST_F(ExportsTest, VersionTextStaysBounded) {
    // A name too long for a line is left out; lines past the text's room too.
    addToDeviceCollection("Expander", std::string(300, 'N'), "W", "U", "1.0", 1, "", "", 1);
    EXPECT_EQ(std::string(BuildVersionText()), "");
    for (int i = 0; i < 40; ++i) {
        addToDeviceCollection("Expander", "SEP-NAME-NUMBER-" + std::to_string(100 + i), "W", "U", "1.0", 1, "", "", 1);
    }
    std::string text = BuildVersionText();
    EXPECT_LT(text.size(), 1024u);
    EXPECT_EQ(text.size() % std::string("\r\nSEP-NAME-NUMBER-100: 1.00\n").size(), 0u);
}

TEST_F(ExportsTest, VersionPropertyAsksTwice) {
    addToDeviceCollection("Expander", "SEP-ONE", "W", "U", "2.1", 1, "", "", 1);
    std::vector<char16_t> record(64, 0);
    EXPECT_EQ(GetProperty(3, record.data(), 64, u"en"), 1);
    EXPECT_EQ(Platform::NarrowText(record.data()), "\r\nSEP-ONE: 2.10\n");
}

} // namespace

namespace {

// The real discovery run (no machine is installed in this process): without
// "Config.xml" a flash run finds nothing to flash.
TEST_F(ExportsTest, InstallWithoutConfigurationFindsNoDevice) {
    SetDiscoveryRunForTesting(nullptr);
    CommandLine(u"host.exe -s");
    std::string text;
    EXPECT_EQ(RunInstall(text), 0);
    EXPECT_EQ(text, "Install Started\n\n\nNo Device Found\n\nInstall Finished\n");
}

} // namespace
