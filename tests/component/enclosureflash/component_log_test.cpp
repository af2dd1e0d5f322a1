#include "component/enclosureflash/component_log.h"

#include "engine_fixture.h"
#include "platform/process/environment.h"
#include "platform/process/log_lines.h"
#include "platform/process/write_failures.h"
#include "tests/support/system.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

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

// Every line the log is asked to append also goes to the host that asked
// for them (platform/process/log_lines.h), whether or not the file took it;
// the report and the discovery report send nothing. A log that is not a
// regular file is not written, through a link neither: its lines are
// dropped and it is told as a file that lost a write.
TEST_F(ComponentLogTest, EveryLogLineReachesTheHostWhateverStandsAtTheFile) {
    std::string error;
    const int failures = Platform::OpenWriteFailureChannel(error);
    ASSERT_GE(failures, 0) << error;
    Platform::LogLineReceiver receiver(1 << 20);
    ASSERT_TRUE(receiver.Open(error)) << error;
    UseLog(false);
    Log().reportPath = "report.txt";
    Log().discoveryXmlPath = "discovery.xml";
    const std::string logPath = (Folder() / kDefaultLogHostPath).string();
    const std::string outside = (Folder() / "outside.txt").string();
    struct Row {
        const char* name;
        std::function<bool()> make; // false: the system makes no such entry
        const char* told;           // the cause the write-failure channel gets; null: none
    } rows[] = {
        {"a regular file", [] { return true; }, nullptr},
        {"a FIFO", [&] { return TestSupport::MakeFifo(logPath); }, "is a FIFO, not a regular file"},
        {"a link to a file elsewhere", [&] { return TestSupport::MakeLink(outside, logPath); },
         "is a symbolic link, not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("outside.txt", "another file\n");
        std::filesystem::remove(logPath);
        if (!row.make()) {
            EXPECT_FALSE(TestSupport::PosixSystem()) << "not made";
            continue; // none on this system
        }
        ReleaseComponentLogFiles();
        Platform::ResetWriteFailureNotes();
        const uint64_t mark = receiver.Mark();
        PrintEverywhere();
        EXPECT_EQ(receiver.Since(mark).text, "log\nboth 2\n");
        EXPECT_EQ(ReadFile("outside.txt"), "another file\n");
        const std::vector<Platform::WriteFailure> told = Platform::ReadWriteFailures(failures);
        if (row.told == nullptr) {
            EXPECT_EQ(LogText(), "log\nboth 2\n");
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].path, logPath);
            EXPECT_EQ(told[0].error, row.told);
        }
    }
    ReleaseComponentLogFiles();
    const char* named = std::getenv(Platform::kWriteFailuresVariable);
    if (named != nullptr) {
        ::close(std::atoi(named));
    }
    Platform::UnsetEnvironmentText(Platform::kWriteFailuresVariable);
    ::close(failures);
}

} // namespace
