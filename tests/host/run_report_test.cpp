// The host's report of a run: the verdict of every answer the component can
// give, the versions text as lines, the per-device lines read from the
// component log's lines of a run, and the "Config.xml" reading of its set-up
// checks.
#include "host/host_setup.h"
#include "host/run_report.h"
#include "platform/process/log_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Host::Verdict;

// `count` records of devices updated.
std::vector<Outcome::Record> Updated(int count) {
    std::vector<Outcome::Record> records(static_cast<size_t>(count));
    for (Outcome::Record& record : records) {
        record.result = Outcome::Result::Updated;
    }
    return records;
}

TEST(HostVerdict, EveryAnswerHasItsExitStatusAndWord) {
    // Each answer with no device changed, then with two updated or
    // downgraded: a failure after a change is partial, anything else keeps
    // its verdict. And with no device changed where the install status said
    // an update applies and the device list is whole: a success is then
    // failed (nothing was done), anything else keeps its verdict.
    struct Case {
        int32_t returned;
        const char* text;
        int exitCode;
        const char* word;
        int changedExitCode;
        const char* changedWord;
        int expectedExitCode; // no device changed where one was expected to
        const char* expectedWord;
    } cases[] = {
        {2, "Install Started\n\n\nComplete Success - Requires Reboot\n\nInstall Finished\n", 3,
         "updated-reboot-required", 3, "updated-reboot-required", 1, "failed"},
        {2, "\nRewrite OK\n", 3, "updated-reboot-required", 3, "updated-reboot-required", 1,
         "failed"},
        {2, "\nDongrade OK\n", 3, "updated-reboot-required", 3, "updated-reboot-required", 1,
         "failed"},
        {1, "Install Started\n\n\nUPGRADE- OK\n\nInstall Finished\n", 0, "updated", 0, "updated", 1,
         "failed"},
        {1, "Install Started\n\n\nDiscovery Successful\n\nInstall Finished\n", 0, "discovered", 0,
         "discovered", 0, "discovered"},
        // A success value without a success text.
        {1, "Install Started\n\n\nInstall Finished\n", 1, "failed", 4, "partial", 1, "failed"},
        {0, "\nPartial Success\n", 4, "partial", 4, "partial", 4, "partial"},
        {0, "\nNo Device Found\n", 1, "no-device", 4, "partial", 1, "no-device"},
        {0, "\nUser Interrupted\n", 1, "interrupted", 4, "partial", 1, "interrupted"},
        {0, "\nError\n", 1, "failed", 4, "partial", 1, "failed"},
        {0, "\nError - Other\n", 1, "failed", 4, "partial", 1, "failed"},
        {0, "\nCritical Error\n", 1, "failed", 4, "partial", 1, "failed"},
        {0, "Install Started\n\n\nInstall Finished\n", 1, "failed", 4, "partial", 1, "failed"},
        // An unmapped engine result.
        {14, "Install Started\n\n\nInstall Finished\n", 1, "failed", 4, "partial", 1, "failed"},
        {-1, "", 1, "failed", 4, "partial", 1, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Verdict verdict = Host::VerdictOfInstall(c.returned, c.text, {}, false);
        EXPECT_EQ(verdict.exitCode, c.exitCode) << c.returned;
        EXPECT_STREQ(verdict.word, c.word) << c.returned;
        verdict = Host::VerdictOfInstall(c.returned, c.text, {}, true);
        EXPECT_EQ(verdict.exitCode, c.expectedExitCode) << c.returned << ", a change expected";
        EXPECT_STREQ(verdict.word, c.expectedWord) << c.returned << ", a change expected";
        for (int changed : {1, 2}) {
            for (bool expected : {false, true}) {
                verdict = Host::VerdictOfInstall(c.returned, c.text, Updated(changed), expected);
                EXPECT_EQ(verdict.exitCode, c.changedExitCode)
                    << c.returned << ", " << changed << " changed";
                EXPECT_STREQ(verdict.word, c.changedWord)
                    << c.returned << ", " << changed << " changed";
            }
        }
    }
    // "no-device" only for the component's answer that it found none; a
    // query that failed or could not tell is "failed", and the host says so
    // on standard error.
    struct Status {
        int32_t answered;
        int32_t status;
        int exitCode;
        const char* word;
        const char* line; // what the host says on standard error, "" for nothing
    } statuses[] = {
        {1, 1, 0, "nothing-to-do", ""},
        {1, 3, 0, "newer-installed", ""},
        {1, 6, 1, "no-device", ""},
        {1, 7, 1, "failed",
         "the install-status query could not tell the status (7, a failure): Install was not called"},
        {1, 0, 1, "failed", "the install-status query answered 0, no status the component gives: failed; "
                            "Install was not called"},
        {0, 1, 1, "failed", "the install-status query failed (GetProperty answered 0; the record's status 1 "
                            "is not an answer): Install was not called"},
        // The call failed after the framework had filled the record.
        {0, 6, 1, "failed", "the install-status query failed (GetProperty answered 0; the record's status 6 "
                            "is not an answer): Install was not called"},
    };
    for (const Status& s : statuses) {
        Verdict verdict = Host::VerdictOfStatus(s.answered, s.status);
        EXPECT_EQ(verdict.exitCode, s.exitCode) << s.status;
        EXPECT_STREQ(verdict.word, s.word) << s.status;
        EXPECT_EQ(Host::StatusFailureLine(s.answered, s.status), s.line) << s.status;
    }
}

// The exit statuses and their words, by status, as a table in the
// documents' form: the rows under the header "| Exit | Verdict word(s)...",
// each "| <status> | `word`, `word` | ... |".
std::map<std::string, std::set<std::string>> MarkdownExitTable(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::set<std::string>> table;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("| Exit | Verdict word(s)", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) {
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            break;
        }
        const size_t second = line.find(" | ", 1);
        const size_t third = second == std::string::npos ? second : line.find(" | ", second + 3);
        if (second == std::string::npos || third == std::string::npos || line.rfind("|---", 0) == 0) {
            continue;
        }
        std::set<std::string>& words = table[line.substr(2, second - 2)];
        const std::string cell = line.substr(second + 3, third - second - 3);
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            words.insert(cell.substr(open + 1, close - open - 1));
            open = close + 1;
        }
    }
    return table;
}

// The same from the host's help: "  <status>  <word>, <word>: ..." after
// "Exit status".
std::map<std::string, std::set<std::string>> HelpExitTable() {
    std::map<std::string, std::set<std::string>> table;
    const std::string help = Host::kHostHelp;
    std::istringstream in(help.substr(help.find("Exit status")));
    std::string line;
    while (std::getline(in, line) && line.rfind("Settings", 0) != 0) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') {
            continue;
        }
        const size_t end = line.find(' ', 2);
        const std::string status = line.substr(2, end - 2);
        std::set<std::string>& words = table[status];
        if (status == "128+N") {
            continue; // no word: the process ended by the signal
        }
        std::istringstream list(line.substr(end, line.find(':') - end));
        std::string word;
        while (std::getline(list, word, ',')) {
            word.erase(0, word.find_first_not_of(' '));
            word.erase(word.find_last_not_of(' ') + 1);
            words.insert(word);
        }
    }
    return table;
}

// The exit table is told in one place (docs/deployment.md); the README's and
// the help's shortened forms give the same statuses and words, and every
// verdict the host gives is in it.
TEST(HostVerdict, TheExitTableIsOneInEveryPlace) {
    const std::filesystem::path source = std::filesystem::path(VASK_PACKAGES_FOLDER).parent_path();
    const auto deployment = MarkdownExitTable((source / "docs/deployment.md").string());
    ASSERT_EQ(deployment.size(), 7u);
    EXPECT_EQ(MarkdownExitTable((source / "README.md").string()), deployment);
    EXPECT_EQ(HelpExitTable(), deployment);
    for (const Verdict& verdict :
         {Host::VerdictOfInstall(0, "\nError - Other\n", {}, false),
          Host::VerdictOfInstall(0, "\nError - Other\n", Updated(3), false),
          Host::VerdictOfInstall(2, "", {}, false), Host::VerdictOfInstall(2, "", {}, true),
          Host::VerdictOfStatus(1, 1), Host::VerdictOfStatus(1, 6)}) {
        EXPECT_EQ(deployment.at(std::to_string(verdict.exitCode)).count(verdict.word), 1u) << verdict.word;
    }
}

// An exception out of the run is a failure with its text and a "Result:"
// line, never an abort; a run that returns keeps its own status and says
// nothing more.
int ThrowsRuntimeError(int, char**) {
    throw std::runtime_error("basic_filebuf::underflow error reading the file");
}
int ThrowsBadAlloc(int, char**) {
    throw std::bad_alloc();
}
int ThrowsAnInteger(int, char**) {
    throw 7;
}
int ReturnsThree(int, char**) {
    return 3;
}

TEST(HostVerdict, AnExceptionOutOfTheRunIsAFailure) {
    struct Case {
        const char* name;
        int (*body)(int, char**);
        int exitCode;
        std::string err;
        std::string out;
    } cases[] = {
        {"a runtime error", &ThrowsRuntimeError, 1,
         "vaskflash-host: basic_filebuf::underflow error reading the file\n", "Result: failed\n"},
        {"out of memory", &ThrowsBadAlloc, 1, "vaskflash-host: std::bad_alloc\n", "Result: failed\n"},
        {"not an exception class", &ThrowsAnInteger, 1,
         "vaskflash-host: an exception of unknown type\n", "Result: failed\n"},
        {"no exception", &ReturnsThree, 3, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char program[] = "vaskflash-host";
        char* argv[] = {program, nullptr};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exitCode = Host::RunReportingExceptions(c.body, 1, argv);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, c.out);
    }
}

TEST(HostVerdict, VersionTextAsOneEntryPerLine) {
    EXPECT_EQ(Host::VersionLines("\r\nSEP-PRODUCT-02: 1.50\n\r\nSEP-PRODUCT-01: 1.40\n"),
              (std::vector<std::string>{"SEP-PRODUCT-02: 1.50", "SEP-PRODUCT-01: 1.40"}));
    EXPECT_TRUE(Host::VersionLines("").empty());
    EXPECT_EQ(Host::VersionLines("A: 1.00"), std::vector<std::string>{"A: 1.00"});
}

// The records of a call as the host takes them off the channel: the latest
// of each device in the order the run named them, each settled as it stood
// (a flash requested and never answered is possibly changed, never
// unchanged, however the run was cut), the run's refusal, and what could not
// be read.
TEST(HostDeviceLines, TheRecordsAsTheyStood) {
    const auto line = [](uint32_t id, const char* product, Outcome::Stage stage, Outcome::Result result) {
        Outcome::Record record;
        record.id = id;
        record.product = product;
        record.port = "1E";
        record.box = std::to_string(id);
        record.before = "1.40";
        record.target = "2.00";
        record.after = "2.00";
        record.stage = stage;
        record.result = result;
        const std::string text = Outcome::RecordLine(record);
        return text.substr(1, text.size() - 2); // as the receiver gives it
    };
    using Outcome::Result;
    using Outcome::Stage;
    const Host::RecordsRead read = Host::ReadRecords({
        line(2, "SEP-PRODUCT-02", Stage::Chosen, Result::Open),
        line(1, "SEP-PRODUCT-01", Stage::Chosen, Result::Open),
        line(1, "SEP-PRODUCT-01", Stage::Requested, Result::Open), // then cut: never answered
        line(3, "SEP-PRODUCT-20", Stage::Answered, Result::Open),
        "{\"v\":2,\"type\":\"device\"}",
        "{\"v\":1,\"type\":\"lost\"}",
    });
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].product, "SEP-PRODUCT-01");
    EXPECT_EQ(read.records[0].result, Result::PossiblyChanged);
    EXPECT_EQ(read.records[1].result, Result::Open); // chosen, never requested
    EXPECT_EQ(read.records[2].result, Result::Open); // answered: its end decides it
    EXPECT_TRUE(read.lost);
    EXPECT_EQ(read.unreadable, 1u);
    EXPECT_TRUE(read.refusal.empty());
    const Host::DeviceReport report = Host::ReportOf(read.records);
    EXPECT_EQ(report.changed, 1);
    EXPECT_EQ(report.lines[0], "processor SEP-PRODUCT-01 (port 1E, box 1): 1.40 -> 2.00, failed (its flash ended "
                               "before it reported: what it runs is not known)");
    EXPECT_EQ(report.lines[1], "processor SEP-PRODUCT-02 (port 1E, box 2): 1.40 -> 2.00, outcome not recorded");

    const std::string note = Outcome::RunNoteLine({"state-unreadable", ""});
    EXPECT_EQ(Host::ReadRecords({note.substr(1, note.size() - 2)}).refusal, "state-unreadable");
}

TEST(HostDeviceLines, TheRebootLine) {
    EXPECT_EQ(Host::RebootLine(0), "");
    EXPECT_EQ(Host::RebootLine(1), "A reboot activates the new firmware of 1 device.");
    EXPECT_EQ(Host::RebootLine(7), "A reboot activates the new firmware of 7 devices.");
}

// The files the library told it lost writes of, as the host reports them.
// The library names a file by its absolute path; the host's own names may
// be relative (a "-l" of the run folder, a relative VASK_SANDBOX) and must
// still be recognised, or a cut component log would not be named. A device
// list read from the log file is marked incomplete by a cut log; one that
// came on the host's channel is whole, and the cut log is said on its own
// line.
TEST(HostLostWrites, EachFileToldOnceUnderWhatItIs) {
    const std::string folder = std::filesystem::current_path().string();
    struct Case {
        const char* name;
        std::string logGiven, stateGiven; // as the host names them
        std::vector<Platform::WriteFailure> told;
        bool logLost; // the first told is the component log
        std::vector<std::string> lines; // besides the component log's
    } cases[] = {
        {"nothing lost", "/run/sandbox/log.txt", "/run/sandbox/state.txt", {}, false, {}},
        {"the log, absolute",
         "/run/sandbox/log.txt",
         "/run/sandbox/state.txt",
         {{"/run/sandbox/log.txt", "No space left on device"}},
         true,
         {}},
        {"the log named relative by the host",
         "run.log",
         "sandbox/state.txt",
         {{folder + "/run.log", "No space left on device"}, {folder + "/sandbox/state.txt", "No space left on device"}},
         true,
         {"the machine's state file " + folder + "/sandbox/state.txt could not be written: No space left on "
          "device; the processors whose new firmware it could not keep were not updated"}},
        {"another file, told twice",
         "/run/sandbox/log.txt",
         "/run/sandbox/state.txt",
         {{"/run/vasklog.txt", "Input/output error"}, {"/run/vasklog.txt", "Input/output error"}},
         false,
         {"/run/vasklog.txt could not be written in full: Input/output error"}},
    };
    for (const Case& c : cases) {
        for (const bool fromChannel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromChannel ? ", the list from the channel" : ", the list from the file"));
            Host::LostWrites lost(c.logGiven, c.stateGiven);
            lost.Add(c.told);
            const std::string note = lost.DeviceListNote(fromChannel, "");
            EXPECT_EQ(!note.empty(), c.logLost && !fromChannel) << note;
            if (!note.empty()) {
                EXPECT_EQ(note, " (incomplete: the component log " + c.told[0].path +
                                    " could not be written in full: No space left on device)");
            }
            std::vector<std::string> lines = c.lines;
            if (c.logLost && fromChannel) {
                lines.insert(lines.begin(), "the component log " + c.told[0].path +
                                                " could not be written in full: No space left on device; the "
                                                "device list came whole from the run");
            }
            EXPECT_EQ(lost.TakeLines(), lines);
            EXPECT_TRUE(lost.TakeLines().empty()); // each told once
        }
    }
    // With no device list printed, a lost log is said on its own line.
    Host::LostWrites unlisted("run.log", "sandbox/state.txt");
    unlisted.Add({{folder + "/run.log", "No space left on device"}});
    EXPECT_EQ(unlisted.TakeLines(),
              std::vector<std::string>({"the component log " + folder +
                                        "/run.log could not be written in full: No space left on device; what "
                                        "the run did is not all in it"}));
}

// Lines dropped on their way to the host are told once per stall and belong
// to the call they came in: each is taken once, and a later stall is told
// again. A list whose lines are not whole says why, before any cut log.
TEST(HostLostWrites, LinesDroppedOnTheChannelBelongToTheirCall) {
    Host::LostWrites lost("/run/log.txt", "/run/state.txt");
    lost.Add({{Platform::kLogLinesChannelName, "the pipe stayed full for 5000 ms"},
              {"/run/log.txt", "No space left on device"}});
    EXPECT_EQ(lost.TakeChannelDrop(), "the pipe stayed full for 5000 ms");
    EXPECT_EQ(lost.TakeChannelDrop(), "");
    lost.Add({{Platform::kLogLinesChannelName, "Broken pipe"}});
    EXPECT_EQ(lost.TakeChannelDrop(), "Broken pipe");
    EXPECT_EQ(lost.DeviceListNote(true, "lines were dropped"), " (incomplete: lines were dropped)");
    EXPECT_EQ(lost.TakeLines(),
              std::vector<std::string>({"the component log /run/log.txt could not be written in full: No space "
                                        "left on device; what the run did is not all in it"}));
}

TEST(HostConfiguration, ReadAsTheComponentReadsIt) {
    Host::Configuration configuration;
    EXPECT_EQ(Host::ReadConfiguration(
                  "<?xml version=\"1.0\"?>\n<Devices>\n <vkxml><name>vk1</name></vkxml>\n"
                  " <Device><T>1</T><N>SEP-PRODUCT-01</N><F> sep01.bin </F><V>2.00</V><X/></Device>\n"
                  " <Other/>\n <Device/>\n <Device><T>0</T><N>  </N></Device>\n</Devices>\n",
                  configuration),
              "");
    ASSERT_EQ(configuration.devices.size(), 3u);
    EXPECT_EQ(configuration.devices[0].name, "SEP-PRODUCT-01");
    EXPECT_EQ(configuration.devices[0].image, " sep01.bin "); // kept as written
    EXPECT_EQ(configuration.devices[0].version, "2.00");
    EXPECT_EQ(configuration.devices[1].image, "");
    EXPECT_EQ(configuration.devices[2].name, ""); // whitespace only: empty
    EXPECT_EQ(configuration.packageName, "vk1");
    EXPECT_FALSE(configuration.devices[0].imageHasElement);

    // An element inside the file name's child (text around it or not); one
    // inside another child is not the file name's.
    EXPECT_EQ(Host::ReadConfiguration("<Devices><Device><T>1</T><N>A</N><F><x/></F><V>2.00</V></Device>"
                                      "<Device><T>1</T><N>B</N><F>b<x/>c</F></Device>"
                                      "<Device><T>1</T><N><x/>C</N><F>c</F><V><y/>1</V></Device></Devices>",
                                      configuration),
              "");
    ASSERT_EQ(configuration.devices.size(), 3u);
    EXPECT_TRUE(configuration.devices[0].imageHasElement);
    EXPECT_EQ(configuration.devices[0].image, "");
    EXPECT_TRUE(configuration.devices[1].imageHasElement);
    EXPECT_FALSE(configuration.devices[2].imageHasElement);

    struct Broken {
        const char* text;
        const char* cause;
    } broken[] = {
        {"", "not well-formed XML: line 1"},
        {"<Devices><Device><T>1</T>", "not well-formed XML: line 1"},
        {"<Devices>\n</Device>", "not well-formed XML: line 2"},
        {"<Devicez/>", "its top element is <Devicez>, not <Devices>"},
    };
    for (const Broken& b : broken) {
        std::string cause = Host::ReadConfiguration(b.text, configuration);
        EXPECT_EQ(cause.rfind(b.cause, 0), 0u) << b.text << ": " << cause;
        EXPECT_TRUE(configuration.devices.empty());
    }
}

// A version is a number to the component when a digit stands among the
// characters it reads; else it reads 0 whatever the text.
TEST(HostConfiguration, VersionNumbersAsTheComponentReadsThem) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {"2.00", true}, {"0.00", true}, {"0", true},    {".000", true}, {"v1.5", true}, {"2.1a", true},
        {" 1.5", true}, {"abc", false}, {"", false},    {"v.x", false}, {"abcd1", false}, // the digit past what it reads
        {"    2.00", false}, {"-", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Host::ReadsAsVersionNumber(c.text), c.number) << "\"" << c.text << "\"";
    }
}

} // namespace
