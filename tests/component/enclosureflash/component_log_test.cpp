#include "component/enclosureflash/component_log.h"

#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

class ComponentLogTest : public EngineTest::EngineFixture {
protected:
    // Runs every printer once with the printer's name as its text and
    // answers what reached the console.
    static std::string PrintEverywhere() {
        ComponentLog& log = Log();
        testing::internal::CaptureStdout();
        PrintToConsole(log, "%s\n", "console");
        PrintToLog(log, "%s\n", "log");
        PrintToVerboseLog(log, "%s\n", "verbose");
        PrintToLogAndConsole(log, "%s %d\n", "both", 2);
        PrintToReport(log, "%s\n", "report");
        PrintToDiscoveryXml(log, "%s\n", "xml");
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ComponentLogTest, SilentKeepsTheConsoleEmptyWhileTheFileFills) {
    UseLog(false);
    Log().silent = 1;
    EXPECT_EQ(PrintEverywhere(), "");
    EXPECT_EQ(LogText(), "log\nboth 2\n");
}

TEST_F(ComponentLogTest, VerboseLinesOnlyWithTheFlagAndConsoleWithoutSilent) {
    UseLog(false);
    EXPECT_EQ(PrintEverywhere(), "console\nboth 2\n");
    EXPECT_EQ(LogText(), "log\nboth 2\n");
    Log().verbose = 1;
    PrintEverywhere();
    EXPECT_EQ(LogText(), "log\nboth 2\nlog\nverbose\nboth 2\n");
}

TEST_F(ComponentLogTest, NoPathsMeansNoFilesAndEveryLineIsAppendedAndClosed) {
    Log().verbose = 1;
    EXPECT_EQ(PrintEverywhere(), "console\nboth 2\n");
    EXPECT_TRUE(std::filesystem::is_empty(Folder() / "sandbox"));
    EXPECT_FALSE(FileExists("console"));

    // Each line is on disk at once: another reader sees it between lines.
    UseLog();
    PrintToLog(Log(), "first\n");
    EXPECT_EQ(LogText(), "first\n");
    PrintToLog(Log(), "second\n");
    EXPECT_EQ(LogText(), "first\nsecond\n");
}

TEST_F(ComponentLogTest, FileInAMissingFolderLosesItsLinesSilently) {
    // The default log name without its folder in the sandbox.
    Log().logPath = kDefaultLog;
    Log().verbose = 1;
    Log().reportPath = "missing\\report.txt";
    Log().discoveryXmlPath = "D:\\missing\\report.xml";
    EXPECT_EQ(PrintEverywhere(), "console\nboth 2\n");
    EXPECT_FALSE(FileExists("missing"));
    EXPECT_TRUE(std::filesystem::is_empty(Folder() / "sandbox"));
}

TEST_F(ComponentLogTest, WindowsNamesLandInTheSandboxWithoutRegardToCase) {
    UseLog();
    PrintToLog(Log(), "one\n");
    Log().logPath = "c:/VLMSYSTEM//Log\\r2470.LOG";
    PrintToLog(Log(), "two\n");
    EXPECT_EQ(LogText(), "one\ntwo\n");

    // A backslash path of the discovery file: every backslash doubled, one file.
    std::filesystem::create_directories(Folder() / "sandbox/c/out");
    Log().discoveryXmlPath = "C:\\out\\report.xml";
    PrintToDiscoveryXml(Log(), "<a/>\n");
    PrintToDiscoveryXml(Log(), "<b/>\n");
    EXPECT_EQ(ReadFile("sandbox/c/out/report.xml"), "<a/>\n<b/>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder() / "sandbox/c/out"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ComponentLogTest, ReportAndDiscoveryChannelsWriteTheirOwnFiles) {
    Log().reportPath = "report.txt";
    Log().discoveryXmlPath = "discovery.xml";
    PrintEverywhere();
    EXPECT_EQ(ReadFile("report.txt"), "report\n");
    EXPECT_EQ(ReadFile("discovery.xml"), "xml\n");
    EXPECT_EQ(DoubleBackslashes("C:\\a\\\\b\\"), "C:\\\\a\\\\\\\\b\\\\");
}

} // namespace
