/*
 * Checks the XML report of a discovery run, from its head through the device elements to its tail,
 * together with the log lines and files each outcome leaves. BeginDiscoveryReport opens a
 * temporary file and writes the head, WriteDiscoveryDevice adds one device, and EndDiscoveryReport
 * writes the tail and renames the file; AbandonDiscoveryReport drops it instead. Engine globals
 * decide whether a report is due and supply the texts of the head, so a test sets them and the
 * paths before Begin. Begin answers 0 or 8, End true or false, and failures are also explained in
 * the log.
 */
#include "component/enclosureflash/discovery_report.h"
#include "component/enclosureflash/engine/engine_state.h"
#include "component/enclosureflash/package_tags.h"
#include "component/enclosureflash/result_reporting.h"
#include "component/enclosureflash/xml_tree.h"
#include "platform/threads/clock.h"

#include "engine_fixture.h"

#include "tests/support/system.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Stops where the head begins to vary: the type and version elements may be absent and the
// alt_name depends on the tags.
const char kHeadStart[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<qz_rom_discovery version=\"2.0.0.0\">\n";
// Closes the devices element that the head opens, so a report without devices is still
// well-formed.
const char kTail[] = "</devices>\n</qz_rom_discovery>\n";

class DiscoveryReportTest : public EngineTest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        UseLog(false);
        // A report is due only while gblDiscovery is set and gblDiscoveryWritten is still 0; the
        // tests start from that state.
        gblDiscovery = 1;
        gblFlashing = 0;
    }

    // The discovery option sets both paths.
    static void ReportTo(const std::string& path) {
        gblDiscoveryPath.Set(path);
        Log().discoveryXmlPath = path;
    }

    // The writers' temporary files in a folder below the test's own.
    std::vector<std::string> TemporaryFiles(const std::string& folder = ".") const {
        std::vector<std::string> found;
        // The order of a directory walk is unspecified, so callers compare only the count or an
        // empty list.
        for (const auto& entry : std::filesystem::directory_iterator(Folder() / folder)) {
            const std::string name = entry.path().filename().string();
            // Takes names such as "vask-1.tmp" but not "report.xml.tmp". The length is tested
            // before size() - 4 is used, because that unsigned difference would wrap for a shorter
            // name.
            if (name.compare(0, 5, "vask-") == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0) {
                found.push_back(name);
            }
        }
        return found;
    }

    // The expected element for one device. The id and active version go in as they stand, so a
    // caller passes them already escaped, and the version as the two-decimal text the writer makes
    // of its number. The default duration, 900, is what the writer gives while gblFlashTimeout is
    // untouched.
    static std::string Device(const std::string& id, const char* version, const std::string& active,
                              const char* action, unsigned duration = 900) {
        return "<device>\n<device_id value=\"" + id + "\"/>\n<product_id value=\"" + id +
               "\"/>\n<fw_item>\n<type value=\"SEP Enclosure ROM\"/>\n<version value=\"" + version +
               "\"/>\n<active_version value=\"" + active + "\"/>\n<action value=\"" + action +
               "\"/>\n<duration value=\"" + std::to_string(duration) +
               "\"/>\n<shared value=\"no\"/>\n</fw_item>\n</device>\n";
    }
};

TEST_F(DiscoveryReportTest, HeadWithDefaultsAndNoDevices) {
    ReportTo("report.xml");
    // Begin must not append to or keep an earlier report; the whole text is compared below, so one
    // leftover byte would show.
    WriteFile("report.xml", "stale content that the creation empties\n");
    EXPECT_EQ(BeginDiscoveryReport(), 0);
    EndDiscoveryReport();
    // With no tags the alt_name falls back to "QZ Storage", and with no ROM version set the
    // version element is left out.
    EXPECT_EQ(ReadFile("report.xml"), std::string(kHeadStart) +
                                          "<type value=\"DKV\"/>\n"
                                          "<alt_name value=\"ROM Flash for QZ Storage Controller, "
                                          "Enclosure and Sep firmware\"/>\n"
                                          "<takes_effect value=\"deferred\"/>\n"
                                          "<devices>\n" +
                                          kTail);
    EXPECT_EQ(LogText(), "Writing Discovery XML to report.xml\n");
}

TEST_F(DiscoveryReportTest, HeadWithTagsVersionAndNoType) {
    ReportTo("report.xml");
    // The tags are joined with ", " and then escaped, so these two come out as "A, B&amp;C" in
    // place of the default name.
    AddTag("A");
    AddTag("B&C");
    // An empty type drops the whole type element rather than writing an empty value.
    gblFirmwareType.Set("");
    gblRomVersion.Set("2.10 \"beta\"");
    EXPECT_EQ(BeginDiscoveryReport(), 0);
    EndDiscoveryReport();
    EXPECT_EQ(ReadFile("report.xml"), std::string(kHeadStart) +
                                          "<alt_name value=\"ROM Flash for A, B&amp;C Controller, "
                                          "Enclosure and Sep firmware\"/>\n"
                                          "<version value=\"2.10 &quot;beta&quot;\" />\n"
                                          "<takes_effect value=\"deferred\"/>\n"
                                          "<devices>\n" +
                                          kTail);
}

TEST_F(DiscoveryReportTest, DeviceElementsByActionEscapedAndReadableByExpat) {
    ReportTo("report.xml");
    ASSERT_EQ(BeginDiscoveryReport(), 0);
    // The action comes from comparing the package's number with the active version: 2.0 over 1.10
    // is an upgrade, 2.0 over 2.00 a rewrite and 1.5 over 2.00 a downgrade. The blank and the tab
    // around OLD are trimmed from the id.
    WriteDiscoveryDevice(" OLD\t", 2.0f, "1.10");
    WriteDiscoveryDevice("SAME", 2.0f, "2.00");
    WriteDiscoveryDevice("NEW", 1.5f, "2.00");
    // The timeout is read as each device is written: the three devices above keep 900 and only the
    // next one gets 60.
    gblFlashTimeout = 60;
    // Each of the five characters that XML escapes is in the id. The active version has text after
    // its number and still counts as lower than 2.5.
    WriteDiscoveryDevice("Q\"&<x>'", 2.5f, "2.1 & \"b\"");
    EndDiscoveryReport();

    std::string text = ReadFile("report.xml");
    EXPECT_NE(text.find(Device("OLD", "2.00", "1.10", "upgrade")), std::string::npos);
    EXPECT_NE(text.find(Device("SAME", "2.00", "2.00", "rewrite")), std::string::npos);
    EXPECT_NE(text.find(Device("NEW", "1.50", "2.00", "downgrade")), std::string::npos);
    EXPECT_NE(text.find(Device("Q&quot;&amp;&lt;x&gt;&apos;", "2.50", "2.1 &amp; &quot;b&quot;",
                               "upgrade", 60)),
              std::string::npos)
        << text;

    // The report is parsed only after End, since before that nothing exists under its name.
    C_XML tree;
    tree.SetTrimWhitespace(1);
    tree.Parse("report.xml");
    C_XMLAttrTextList ids;
    EXPECT_EQ(tree.FindAttrText("/qz_rom_discovery/devices/device/product_id", "value", ids), 4);
    // The parsed id equals the one handed to the writer, so escaping and reading back lose
    // nothing.
    EXPECT_EQ(ids.back().first, "Q\"&<x>'");
    C_XMLAttrTextList actions;
    tree.FindAttrText("/qz_rom_discovery/devices/device/fw_item/action", "value", actions);
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].first, "upgrade");
    EXPECT_EQ(actions[3].first, "upgrade");
}

TEST_F(DiscoveryReportTest, BackslashPathCreatesAndFillsOneFileInTheSandbox) {
    // A path on drive C: ends up below sandbox/c in the test's folder. The folders are made here
    // because the writer does not create missing ones, as the creation failure test shows.
    std::filesystem::create_directories(Folder() / "sandbox/c/vlmsystem/out");
    WriteFile("sandbox/c/vlmsystem/out/report.xml",
              "old report, longer than the new one will be\n");
    ReportTo("C:\\vlmsystem\\out\\report.xml");
    ASSERT_EQ(BeginDiscoveryReport(), 0);
    WriteDiscoveryDevice("SEP", 2.0f, "1.00");
    EndDiscoveryReport();
    // A single entry shows that the old report was replaced, that no temporary file stayed behind
    // and that no file with backslashes in its name was made.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(Folder() / "sandbox/c/vlmsystem/out"),
                      std::filesystem::directory_iterator()),
        1);
    std::string text = ReadFile("sandbox/c/vlmsystem/out/report.xml");
    EXPECT_EQ(text.find(kHeadStart), 0u);
    EXPECT_NE(text.find(Device("SEP", "2.00", "1.00", "upgrade")), std::string::npos);
    // The tail must be the very end of the file, with nothing of the old report after it.
    EXPECT_EQ(text.substr(text.size() - std::string(kTail).size()), kTail);
    // The log names the path as it was given, not the sandbox file it led to.
    EXPECT_EQ(LogText(), "Writing Discovery XML to C:\\vlmsystem\\out\\report.xml\n");
}

TEST_F(DiscoveryReportTest, NothingWrittenUnlessAFirstDiscoveryRun) {
    ReportTo("report.xml");
    gblDiscovery = 0;
    // Having no report to write is no failure, so the answer is 0, and the two calls that follow
    // must cope with no report being open.
    EXPECT_EQ(BeginDiscoveryReport(), 0);
    WriteDiscoveryDevice("SEP", 1.0f, "1.00");
    EndDiscoveryReport();
    EXPECT_FALSE(FileExists("report.xml"));

    gblDiscovery = 1;
    // The second way to have nothing due: discovery is on, but a report counts as written already.
    gblDiscoveryWritten = 1;
    EXPECT_EQ(BeginDiscoveryReport(), 0);
    WriteDiscoveryDevice("SEP", 1.0f, "1.00");
    EndDiscoveryReport();
    EXPECT_FALSE(FileExists("report.xml"));
    // Covers both halves: not even the "Writing" line may appear.
    EXPECT_EQ(LogText(), "");
}

TEST_F(DiscoveryReportTest, CreationFailureGivesThreeLinesAndEight) {
    // The failure lines hold a time stamp. With the clock fixed, the stamp taken here equals the
    // one the writer logs, however long the test takes.
    Platform::SetCalendarTimeOverride(1772714096);
    std::string stamp = TimeStamp();
    ReportTo("C:\\missing\\report.xml");
    // 8 is also what RunDiscoveryAndFlash answers when the report cannot be created.
    EXPECT_EQ(BeginDiscoveryReport(), 8);
    EXPECT_EQ(LogText(),
              "Failed to open XML output file C:\\missing\\report.xml - No such file or directory\n"
              "QZN Orvanel: Configuration error: " +
                  stamp + "\n" + std::string(70, '-') + "\n");
    EXPECT_FALSE(FileExists("sandbox/c/missing"));
    // The override is global and would otherwise reach the tests that run afterwards.
    Platform::SetCalendarTimeOverride(0);
}

// The report is written under a temporary name and renamed when complete:
// while it is written nothing is under its name (a report of an earlier run
// is gone), and a report not completed leaves no file under either name.
TEST_F(DiscoveryReportTest, OnlyACompleteReportIsUnderItsName) {
    // Both endings start from the same open report, so the differences below come only from
    // completing or abandoning it.
    for (bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed" : "abandoned");
        ClearLog();
        WriteFile("report.xml", "a report of an earlier run\n");
        ReportTo("report.xml");
        ASSERT_EQ(BeginDiscoveryReport(), 0);
        WriteDiscoveryDevice("SEP", 2.0f, "1.00");
        EXPECT_FALSE(FileExists("report.xml"));
        EXPECT_EQ(TemporaryFiles().size(), 1u);
        if (completed) {
            EXPECT_TRUE(EndDiscoveryReport());
            EXPECT_EQ(ReadFile("report.xml").find(kHeadStart), 0u);
            // The device is searched together with the tail, which shows that the tail follows it
            // directly.
            EXPECT_NE(ReadFile("report.xml").find(Device("SEP", "2.00", "1.00", "upgrade") + kTail),
                      std::string::npos);
            EXPECT_EQ(LogText(), "Writing Discovery XML to report.xml\n");
        } else {
            AbandonDiscoveryReport();
            EXPECT_FALSE(FileExists("report.xml"));
            EXPECT_EQ(LogText(), "Writing Discovery XML to report.xml\n"
                                 "Discovery XML not completed, report.xml not written\n");
        }
        EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
        // The lines have their path back.
        EXPECT_EQ(Log().discoveryXmlPath, "report.xml");
        AbandonDiscoveryReport(); // nothing open: nothing happens
        // The extra abandon must not delete a report that already has its name: the file exists
        // exactly when it was completed.
        EXPECT_EQ(FileExists("report.xml"), completed);
    }
}

// A report begun while an earlier one was left open (the same name) is
// written whole: the earlier one is abandoned before its file is made.
TEST_F(DiscoveryReportTest, AReportBegunOverAnOpenOneIsWrittenWhole) {
    ReportTo("report.xml");
    ASSERT_EQ(BeginDiscoveryReport(), 0);
    WriteDiscoveryDevice("OLD", 2.0f, "1.00");
    // The first report is still open here with OLD already in it; neither that device nor its
    // temporary file may survive the second Begin.
    ReportTo("report.xml");
    ASSERT_EQ(BeginDiscoveryReport(), 0);
    WriteDiscoveryDevice("SEP", 2.0f, "1.00");
    EXPECT_TRUE(EndDiscoveryReport());
    const std::string report = ReadFile("report.xml");
    EXPECT_EQ(report.find(kHeadStart), 0u);
    EXPECT_NE(report.find(Device("SEP", "2.00", "1.00", "upgrade") + kTail), std::string::npos)
        << report;
    EXPECT_EQ(report.find("OLD"), std::string::npos) << report;
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
}

// A report that cannot be given its name (here a folder holds it) is a
// failure: three log lines, the temporary file removed.
TEST_F(DiscoveryReportTest, ARenameThatFailsLeavesNoFile) {
    Platform::SetCalendarTimeOverride(1772714096);
    std::string stamp = TimeStamp();
    ReportTo("report.xml");
    ASSERT_EQ(BeginDiscoveryReport(), 0);
    // The folder is made between Begin and End, so the creation succeeds and the rename is the
    // step that fails.
    std::filesystem::create_directories(Folder() / "report.xml/inside");
    EXPECT_FALSE(EndDiscoveryReport());
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
    // The system's own text of the rename's error (Windows refuses a move
    // onto a folder as access denied).
    const std::string why = std::strerror(TestSupport::PosixSystem() ? EISDIR : EACCES);
    // The three failure lines follow the "Writing" line, because that one was logged when Begin
    // succeeded.
    EXPECT_EQ(LogText(), "Writing Discovery XML to report.xml\n"
                         "Failed to complete XML output file report.xml - " +
                             why +
                             "\n"
                             "QZN Orvanel: Configuration error: " +
                             stamp + "\n" + std::string(70, '-') + "\n");
    Platform::SetCalendarTimeOverride(0);
}

// The temporary file has a short name of its own: a report name as long as
// the file system takes (255 bytes) is written, and an entry under the
// report's name + ".tmp" (another writer's file, a folder) is neither used
// nor touched. A report abandoned leaves neither file.
TEST_F(DiscoveryReportTest, TheTemporaryNameFitsBesideAnyReportNameAndIsTheWritersOwn) {
    // 251 + 4 = 255 bytes. Appending ".tmp" to this name would need 259, more than the file system
    // takes, so a temporary name built that way could not be created.
    const std::string longName = std::string(251, 'r') + ".xml";
    ASSERT_EQ(longName.size(), 255u);
    struct Case {
        const char* label;
        std::string name;
        bool folderAtOldName; // an entry at <name>.tmp: a folder, else a file
    } cases[] = {
        {"255-byte name", longName, false},
        {"a file at the old temporary name", "report.xml", false},
        {"a folder at the old temporary name", "report.xml", true},
    };
    for (const Case& c : cases) {
        // All runs share one folder, hence the clearing at the top of each: a completed pass
        // leaves its report, and the neighbouring entry stays by design.
        for (bool completed : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (completed ? ", completed" : ", abandoned"));
            std::error_code ignored; // <name>.tmp may be past the limit
            // The overload with an error code is needed because the one without it throws, and an
            // over-long name may well give an error.
            std::filesystem::remove_all(Folder() / c.name, ignored);
            std::filesystem::remove_all(Folder() / (c.name + ".tmp"), ignored);
            // The long name gets no neighbour, since an entry with ".tmp" added to it could not
            // exist.
            if (c.name == "report.xml" && c.folderAtOldName) {
                std::filesystem::create_directories(Folder() / "report.xml.tmp");
            } else if (c.name == "report.xml") {
                WriteFile("report.xml.tmp", "another writer's file\n");
            }
            ReportTo(c.name);
            ASSERT_EQ(BeginDiscoveryReport(), 0);
            WriteDiscoveryDevice("SEP", 2.0f, "1.00");
            if (completed) {
                EXPECT_TRUE(EndDiscoveryReport());
                EXPECT_NE(ReadFile(c.name).find(Device("SEP", "2.00", "1.00", "upgrade") + kTail),
                          std::string::npos);
            } else {
                AbandonDiscoveryReport();
                EXPECT_FALSE(FileExists(c.name));
            }
            // Holds after both endings: End has renamed the temporary file and Abandon has removed
            // it.
            EXPECT_EQ(TemporaryFiles(), std::vector<std::string>());
            // The neighbour must still be of the same kind, and a file must keep its text,
            // whichever way the report ended.
            if (c.name == "report.xml" && c.folderAtOldName) {
                EXPECT_TRUE(std::filesystem::is_directory(Folder() / "report.xml.tmp"));
            } else if (c.name == "report.xml") {
                EXPECT_EQ(ReadFile("report.xml.tmp"), "another writer's file\n");
            }
        }
    }
}

} // namespace
