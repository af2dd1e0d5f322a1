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
        Verdict verdict = Host::VerdictOfInstall(c.returned, c.text, 0, false);
        EXPECT_EQ(verdict.exitCode, c.exitCode) << c.returned;
        EXPECT_STREQ(verdict.word, c.word) << c.returned;
        verdict = Host::VerdictOfInstall(c.returned, c.text, 0, true);
        EXPECT_EQ(verdict.exitCode, c.expectedExitCode) << c.returned << ", a change expected";
        EXPECT_STREQ(verdict.word, c.expectedWord) << c.returned << ", a change expected";
        for (int changed : {1, 2}) {
            for (bool expected : {false, true}) {
                verdict = Host::VerdictOfInstall(c.returned, c.text, changed, expected);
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
         {Host::VerdictOfInstall(0, "\nError - Other\n", 0, false),
          Host::VerdictOfInstall(0, "\nError - Other\n", 3, false),
          Host::VerdictOfInstall(2, "", 0, false), Host::VerdictOfInstall(2, "", 0, true),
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

// The lines of one product's flash as the component writes them.
std::string Chosen(const std::string& id, const std::string& product, const std::string& port,
                   const std::string& box, const std::string& from) {
    return "## Setting UNIQUE_ID: " + id + " ##\nUpdating: " + product + "   PORT: " + port +
           " BOX: " + box + " from [" + from + "] to [2.00]\n";
}

// A processor an interrupt left, as the component names it.
std::string Left(const std::string& product, const std::string& port, const std::string& box,
                 const std::string& at, const std::string& id) {
    return "Left by the interrupt: " + product + " PORT: " + port + " BOX: " + box + " at [" + at +
           "] UNIQUE ID: " + id + "\n";
}

// A processor below its product's minimum revision, as the component names it.
std::string BelowMinimum(const std::string& port, const std::string& at, const std::string& id) {
    return "Processor below the minimum revision: SEP-PRODUCT-02 PORT: " + port + " BOX: 1 at [" + at +
           "] UNIQUE ID: " + id + ", minimum 1.20\n";
}

const char kAtPowerOn[] = "Processors of SEP-PRODUCT-01 run the new image after the next power-on\n";

TEST(HostDeviceLines, FromTheComponentLogOfARun) {
    const std::string two = Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "1.40") +
                            Chosen("AC:1,S:19", "SEP-PRODUCT-01", "1I", "3", "1.40") +
                            "Setting buffer size to 2064\nFlash complete.\n";
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> lines;
    } cases[] = {
        {"both flashed", two + "The SEP flash operation succeeded.\nLeaving FlashSEP\n"
                               "Updated: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated"}},
        {"the list names the one that failed",
         two + "The SEP flash operation failed:\n   ATTR_NAME_SCSI_ASC = 38\n      Invalid ROM image.\n"
               "   ATTR_NAME_SCSI_SENSE_KEY = 5\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\nLeaving FlashSEP\n"
               "Failed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (failure: Invalid ROM image)"}},
        {"a failure without a list fails both",
         two + "The SEP flash operation failed:\n   No status information is available.\n"
               "Leaving FlashSEP\nFailed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (no status information)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (no status information)"}},
        {"read again at its old revision",
         two + "Processor AC:1,S:18 runs 1.40 after the flash, not 2.00\n"
               "The SEP flash operation failed:\n   ATTR_NAME_FIRMWARE_REVISION = 1.40\n"
               "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:18\nFailed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 1.40, failed (device flash error: runs "
          "1.40 after the flash)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated"}},
        {"out of time", two + "Forcing the device: SEP-PRODUCT-01 thread flash to terminate\n"
                              "Failed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (out of time, the flash "
          "was stopped)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (out of time, the flash "
          "was stopped)"}},
        // Its flash operation ended well after the run's wait for it ran
        // out: the component calls the product failed.
        {"out of time, the flash done after",
         two + "Forcing the device: SEP-PRODUCT-01 thread flash to terminate\nFlash complete.\n"
               "The SEP flash operation succeeded.\nLeaving FlashSEP\nFailed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (out of time: the run stopped "
          "waiting; the flash operation then reported success)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (out of time: the run stopped "
          "waiting; the flash operation then reported success)"}},
        {"stopped before it started",
         two + "Flash of SEP-PRODUCT-01 stopped before it started\nFailed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> unchanged, not flashed (stopped before it started)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (stopped before it started)"}},
        {"lost below its controller, the one found flashed",
         Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "1.40") +
             "Processor AC:1,S:19 of SEP-PRODUCT-01 not found again below its controller, not flashed\n"
             "The SEP flash operation succeeded.\nFailed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (unique id AC:1,S:19): unknown -> unchanged, not flashed (not found "
          "again below its controller)"}},
        {"no worker", "Could not create seperate thread of backend flashing of device: SEP-PRODUCT-20\n"
                      "Failed Updating: SEP-PRODUCT-20 to 2.00\n",
         {"processor SEP-PRODUCT-20 (every processor of the product): unknown -> unchanged, failed "
          "(Failed Updating: SEP-PRODUCT-20 to 2.00)"}},
        {"interrupted", "Not flashed (run interrupted): SEP-PRODUCT-20\n",
         {"processor SEP-PRODUCT-20 (every processor of the product): unknown -> unchanged, not flashed "
          "(run interrupted)"}},
        {"interrupted, the processors left named",
         Left("SEP-PRODUCT-01", "1E", "2", "1.40", "AC:1,S:18") +
             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19") +
             "Not flashed (run interrupted): SEP-PRODUCT-01\n" +
             Left("SEP-PRODUCT-06", "1E", "1", "1.30", "AC:1,S:20") +
             Left("SEP-PRODUCT-06", "1E", "1", "", "AC:1,S:21") +
             "Not flashed (run interrupted): SEP-PRODUCT-06\n" +
             "Not flashed (run interrupted): SEP-PRODUCT-20\n" +
             // Another controller: the product's processors not named there.
             "Not flashed (run interrupted): SEP-PRODUCT-01\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:20): 1.30 -> unchanged, not flashed "
          "(run interrupted)",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:21): unknown -> unchanged, not flashed "
          "(run interrupted)",
          "processor SEP-PRODUCT-20 (every processor of the product): unknown -> unchanged, not flashed "
          "(run interrupted)",
          "processor SEP-PRODUCT-01 (every processor of the product): unknown -> unchanged, not flashed "
          "(run interrupted)"}},
        // The list names the second failed and the component says it was
        // not sent an image: the stop came before its download.
        {"interrupted before a processor's download",
         two + "The SEP flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\n"
               "Not sent an image (run interrupted): SEP-PRODUCT-01 UNIQUE ID: AC:1,S:19\n"
               "Failed Updating: SEP-PRODUCT-01 to 2.00\n" +
             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19") +
             "Not flashed (run interrupted): SEP-PRODUCT-01\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)"}},
        // Without that line the one the list names had its download, and
        // failed: the interrupt's naming it leaves it failed.
        {"interrupted after a failed download",
         two + "The SEP flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\nFailed Updating: SEP-PRODUCT-01 to 2.00\n" +
             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19") +
             "Not flashed (run interrupted): SEP-PRODUCT-01\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (failure)"}},
        // The worker tells what it did not start after the run stopped
        // waiting for it and ended the product.
        {"out of time before a processor's download, told after the product's end",
         two + "Forcing the device: SEP-PRODUCT-01 thread flash to terminate\n"
               "Failed Updating: SEP-PRODUCT-01 to 2.00\n"
               "The SEP flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\n"
               "Not sent an image (out of time): SEP-PRODUCT-01 UNIQUE ID: AC:1,S:19\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (out of time, the flash "
          "was stopped)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (out of time)"}},
        {"interrupted between two processors of an unlisted flash",
         "Failed Updating: SEP-PRODUCT-01 to 2.00\n" +
             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19") +
             "Not flashed (run interrupted): SEP-PRODUCT-01\n",
         {"processor SEP-PRODUCT-01 (every processor of the product): unknown -> unchanged, failed "
          "(Failed Updating: SEP-PRODUCT-01 to 2.00)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed (run interrupted)"}},
        {"controller and cache module",
         "Device: Tessel RAID\n   SLOT = 3\n   UNIQUE ID = AC:7\nCheckArray\nmapped Controller Q510x\n"
         "Unit has 1.00 vs 2.00\nRequesting array flash.\nFlash complete.\n"
         "The array flash operation succeeded.\nInside checkArrayForFBWC\nFBWC Version : 3.000000  \n"
         "Start: flashPICFBWC Version : 3.000000  \nRequesting FBWC PIC flash.\n"
         "The FBWC PIC flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
         "Operation return code:10\n",
         {"controller Q510x (slot 3, AC:7): 1.00 -> 2.00, updated - active after reboot",
          "cache module FBWC (on controller Q510x, slot 3, AC:7): 3.00 -> 5.00, failed (failure)"}},
        {"a failed controller and an unread cache module",
         "Controller Tessel RAID (slot 2, Q510x) failed, status FAILED, could not read: firmware version\n"
         "Cache module of Tessel RAID not checked, controller status FAILED, could not read: controller status\n",
         {"controller Q510x (slot 2): unknown -> unchanged, not flashed (the controller failed, status "
          "FAILED, could not read: firmware version)",
          "cache module FBWC (on Tessel RAID): unknown -> unchanged, not flashed (not checked: controller "
          "status FAILED, could not read: controller status)"}},
        {"a discovery that could not read an adapter", "Discovery of \\\\.\\Scsi1: incomplete, could not read: SMP\n",
         {"adapter \\\\.\\Scsi1: (discovery): unknown -> unchanged, not fully read (could not read: SMP)"}},
        {"two processors of a product in one box",
         Chosen("AC:1,S:20", "SEP-PRODUCT-06", "1E", "1", "1.30") +
             Chosen("AC:1,S:21", "SEP-PRODUCT-06", "1E", "1", "1.30") +
             "Updated: SEP-PRODUCT-06 to 2.00\n",
         {"processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:20): 1.30 -> 2.00, updated",
          "processor SEP-PRODUCT-06 (port 1E, box 1, AC:1,S:21): 1.30 -> 2.00, updated"}},
        {"a log that lists no processor", "Updated: SEP-PRODUCT-20 to 2.00\n",
         {"processor SEP-PRODUCT-20 (every processor of the product chosen): unknown -> 2.00, updated"}},
        {"nothing flashed", "Flashing SEP-PRODUCT-20\nNo processor of SEP-PRODUCT-20 below this controller\n",
         {}},
        // An end line speaks of one controller's flash: a failure on the
        // second with no processor listed still has its line, and the first
        // one's processors are not taken into it.
        {"flashed on one controller, failed before choosing on the next",
         two + "The SEP flash operation succeeded.\nLeaving FlashSEP\nUpdated: SEP-PRODUCT-01 to 2.00\n"
               "Failed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated",
          "processor SEP-PRODUCT-01 (every processor of the product): unknown -> unchanged, failed "
          "(Failed Updating: SEP-PRODUCT-01 to 2.00)"}},
        // Chosen, then nothing flashed (a zoned controller): a later
        // controller's "Updated:" is not theirs.
        {"chosen and not flashed, then another controller's update",
         two + "Nothing flashed for SEP-PRODUCT-01\n" +
             Chosen("AC:2,S:1", "SEP-PRODUCT-01", "2E", "1", "1.40") +
             "The SEP flash operation succeeded.\nUpdated: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> unchanged, not flashed",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> unchanged, not flashed",
          "processor SEP-PRODUCT-01 (port 2E, box 1): 1.40 -> 2.00, updated"}},
        // An image that waits for the next power-on is active after a
        // reboot; the product's flash on the next controller did not say so.
        {"waiting for the next power-on on the first controller only",
         two + "The SEP flash operation succeeded.\n" + kAtPowerOn + "Leaving FlashSEP\n"
               "Updated: SEP-PRODUCT-01 to 2.00\n" +
             Chosen("AC:2,S:1", "SEP-PRODUCT-01", "2E", "1", "1.40") +
             "The SEP flash operation succeeded.\nUpdated: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 2E, box 1): 1.40 -> 2.00, updated"}},
        // The one of a failed flash its list does not name took the image.
        {"waiting for the next power-on, one of two failed",
         two + "The SEP flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
               "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\n" + kAtPowerOn +
             "Failed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (failure)"}},
        // Out of time: the product is failed, the power-on line changes
        // nothing of it.
        {"waiting for the next power-on, out of time",
         two + "Forcing the device: SEP-PRODUCT-01 thread flash to terminate\n"
               "The SEP flash operation succeeded.\n" + kAtPowerOn +
             "Failed Updating: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> 2.00, failed (out of time: the run stopped "
          "waiting; the flash operation then reported success)",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> 2.00, failed (out of time: the run stopped "
          "waiting; the flash operation then reported success)"}},
        // Brought down to the package's version: said by the numbers, not
        // as text ("10.00" is above "9.00").
        {"a newer processor brought down",
         Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "2.50") +
             Chosen("AC:1,S:19", "SEP-PRODUCT-01", "1I", "3", "10.00") +
             Chosen("AC:1,S:20", "SEP-PRODUCT-01", "1I", "4", "2.00") +
             Chosen("AC:1,S:21", "SEP-PRODUCT-01", "1I", "5", "1.99") +
             "The SEP flash operation succeeded.\n" + kAtPowerOn + "Updated: SEP-PRODUCT-01 to 2.00\n" +
             Chosen("AC:2,S:1", "SEP-PRODUCT-01", "2E", "1", "2.10") +
             "The SEP flash operation succeeded.\nUpdated: SEP-PRODUCT-01 to 2.00\n",
         {"processor SEP-PRODUCT-01 (port 1E, box 2): 2.50 -> 2.00, downgraded - active after reboot",
          "processor SEP-PRODUCT-01 (port 1I, box 3): 10.00 -> 2.00, downgraded - active after reboot",
          "processor SEP-PRODUCT-01 (port 1I, box 4): 2.00 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 1I, box 5): 1.99 -> 2.00, updated - active after reboot",
          "processor SEP-PRODUCT-01 (port 2E, box 1): 2.10 -> 2.00, downgraded"}},
        {"a newer controller brought down",
         "Device: Tessel RAID\n   SLOT = 3\n   UNIQUE ID = AC:7\nCheckArray\nmapped Controller Q510x\n"
         "Unit has 3.00 vs 2.00\nRequesting array flash.\nFlash complete.\n"
         "The array flash operation succeeded.\n",
         {"controller Q510x (slot 3, AC:7): 3.00 -> 2.00, downgraded - active after reboot"}},
        // Named by each path it is found through: listed once.
        {"below its product's minimum revision",
         BelowMinimum("1E", "1.10", "AC:1,S:16") + BelowMinimum("2E", "1.10", "AC:1,S:16") +
             BelowMinimum("0", "0.90", "HBA:5,S:1"),
         {"processor SEP-PRODUCT-02 (port 1E, box 1): 1.10 -> unchanged, not flashed (below its product's "
          "minimum revision 1.20: it needs an intermediate image first)",
          "processor SEP-PRODUCT-02 (port 0, box 1): 0.90 -> unchanged, not flashed (below its product's "
          "minimum revision 1.20: it needs an intermediate image first)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host::RunFacts facts;
        facts.cacheModuleVersion = "5";
        EXPECT_EQ(Host::DeviceLines(c.log, facts), c.lines);
    }
}

// Beside the lines: those a status-only run lists (below the minimum), and
// how many devices a reboot activates, in one sentence.
TEST(HostDeviceLines, WhatAPersonMustActOn) {
    const std::string log = "## Setting UNIQUE_ID: AC:1,S:18 ##\nUpdating: SEP-PRODUCT-01   PORT: 1E BOX: 2 "
                            "from [1.40] to [2.00]\n" +
                            BelowMinimum("1E", "1.10", "AC:1,S:16") +
                            "The SEP flash operation succeeded.\n" + kAtPowerOn +
                            "Updated: SEP-PRODUCT-01 to 2.00\n"
                            "## Setting UNIQUE_ID: AC:1,S:40 ##\nUpdating: SEP-PRODUCT-20   PORT: 0 BOX: 3 "
                            "from [1.30] to [2.00]\nThe SEP flash operation succeeded.\n"
                            "Updated: SEP-PRODUCT-20 to 2.00\n";
    const Host::DeviceReport quiet = Host::ReadDevices(log, Host::RunFacts());
    EXPECT_EQ(quiet.lines.size(), 3u);
    EXPECT_EQ(quiet.mayNotFlash,
              std::vector<std::string>{"processor SEP-PRODUCT-02 (port 1E, box 1): 1.10 -> unchanged, not "
                                       "flashed (below its product's minimum revision 1.20: it needs an "
                                       "intermediate image first)"});
    EXPECT_EQ(quiet.activeAfterReboot, 1); // SEP-PRODUCT-01 only
    // A controller's firmware and its cache module run theirs after a reboot.
    const std::string controller =
        "Device: Tessel RAID\n   SLOT = 3\nmapped Controller Q510x\nUnit has 1.00 vs 2.00\n"
        "Requesting array flash.\nThe array flash operation succeeded.\nInside checkArrayForFBWC\n"
        "FBWC Version : 3.000000  \nRequesting FBWC PIC flash.\nThe FBWC PIC flash operation succeeded.\n";
    EXPECT_EQ(Host::ReadDevices(log + controller, Host::RunFacts()).activeAfterReboot, 3);
    EXPECT_EQ(Host::ReadDevices("", Host::RunFacts()).activeAfterReboot, 0);
    // The devices changed, for the verdict: the one below its minimum is not.
    EXPECT_EQ(quiet.changed, 2);
    EXPECT_EQ(Host::ReadDevices(log + controller, Host::RunFacts()).changed, 4);
    EXPECT_EQ(Host::ReadDevices("", Host::RunFacts()).changed, 0);

    EXPECT_EQ(Host::RebootLine(0), "");
    EXPECT_EQ(Host::RebootLine(1), "A reboot activates the new firmware of 1 device.");
    EXPECT_EQ(Host::RebootLine(7), "A reboot activates the new firmware of 7 devices.");
}

// A processor whose product's flash failed may still have changed: when its
// image reached it. Then the run is not one that changed nothing (exit 1).
// Its image reached it when its flash operation reported success for it
// (the re-read after the flash then could not read it, did not find it or
// found another revision; or the run had stopped waiting for the flash), or
// when the operation was requested and never answered. A download the
// operation names failed, or an operation stopped before it was requested,
// sent it no whole image.
TEST(HostDeviceLines, AProcessorItsImageReachedMayHaveChanged) {
    const std::string chosen = Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "1.40");
    const std::string requested = "Requesting flash - this could take up to 1 hour...\n";
    const std::string forced = "Forcing the device: SEP-PRODUCT-01 thread flash to terminate\n";
    const std::string flashError = "The SEP flash operation failed:\n"
                                   "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR\n"
                                   "   ATTR_NAME_UNIQUE_ID = AC:1,S:18\n";
    const std::string failed = "Failed Updating: SEP-PRODUCT-01 to 2.00\n";
    // A second processor of the product, named failed by its operation.
    const std::string other = Chosen("AC:1,S:19", "SEP-PRODUCT-01", "1I", "3", "1.40");
    const std::string otherFailed = "The SEP flash operation failed:\n"
                                    "   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_COMMUNICATION_ERROR\n"
                                    "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\n";
    const struct {
        const char* name;
        std::string log;
        std::string line; // the first processor's
        int changed;
    } cases[] = {
        {"its download failed",
         chosen + requested +
             "The SEP flash operation failed:\n   ATTR_NAME_STATUS = "
             "ATTR_VALUE_STATUS_COMMUNICATION_ERROR\n"
             "   ATTR_NAME_UNIQUE_ID = AC:1,S:18\n" +
             failed,
         "1.40 -> 2.00, failed (communication error)", 0},
        {"its product's operation failed naming no processor",
         chosen + "The SEP flash operation failed:\n" + failed,
         "1.40 -> 2.00, failed (its product's flash failed)", 0},
        {"not read back",
         chosen + requested + "Processor AC:1,S:18 could not be read back after the flash\n" +
             flashError + failed,
         "1.40 -> 2.00, failed (device flash error, could not be read back after the flash)", 1},
        {"not found again",
         chosen + requested + "Processor AC:1,S:18 was not found again after the flash\n" +
             flashError + failed,
         "1.40 -> 2.00, failed (device flash error, not found again after the flash)", 1},
        {"found at another revision",
         chosen + requested + "Processor AC:1,S:18 runs 1.45 after the flash, not 2.00\n" +
             "The SEP flash operation failed:\n   ATTR_NAME_STATUS = "
             "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR\n"
             "   ATTR_NAME_FIRMWARE_REVISION = 1.45\n   ATTR_NAME_UNIQUE_ID = AC:1,S:18\n" +
             failed,
         "1.40 -> 1.45, failed (device flash error: runs 1.45 after the flash)", 1},
        {"requested and never answered", chosen + requested + failed,
         "1.40 -> 2.00, failed (its flash ended before it reported: what it runs is not known)", 1},
        {"out of time, then reported success",
         chosen + requested + forced + "The SEP flash operation succeeded.\n" + failed,
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then "
         "reported success)",
         1},
        {"out of time, then only another named failed",
         chosen + other + requested + forced + otherFailed + failed,
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; the flash operation then "
         "reported success)",
         1},
        {"out of time, and never answered", chosen + requested + forced + failed,
         "1.40 -> 2.00, failed (out of time: the run stopped waiting; its flash ended before it "
         "reported: what it "
         "runs is not known)",
         1},
        {"out of time before the flash was requested", chosen + forced + failed,
         "1.40 -> 2.00, failed (out of time, the flash was stopped)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Host::DeviceReport report = Host::ReadDevices(c.log, Host::RunFacts());
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(report.lines[0], "processor SEP-PRODUCT-01 (port 1E, box 2): " + c.line);
        EXPECT_EQ(report.changed, c.changed) << report.lines[0];
    }
}

// A flash requested whose end the run did not see (no answer of its
// operation, no outcome: the operation, or the whole run, ended by an
// exception) may have sent the image, on every road: the device is failed
// with that cause and counts as possibly changed, whatever a later line says
// of an interrupt. A device the stop left before its flash was requested, or
// whose operation answered, keeps what those lines say.
TEST(HostDeviceLines, AFlashRequestedWithNoEndSeenMayHaveChanged) {
    const std::string chosen = Chosen("AC:1,S:18", "SEP-PRODUCT-01", "1E", "2", "1.40") +
                               Chosen("AC:1,S:19", "SEP-PRODUCT-01", "1I", "3", "1.40");
    const std::string requested = "Requesting flash - this could take up to 1 hour...\n";
    const std::string interrupt = "Interrupt received: the processor being flashed will finish, then the run stops\n";
    const std::string left = Left("SEP-PRODUCT-01", "1E", "2", "1.40", "AC:1,S:18") +
                             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19");
    const std::string productLeft = "Not flashed (run interrupted): SEP-PRODUCT-01\n";
    const std::string controller = "Device: Tessel RAID\n   SLOT = 3\n   UNIQUE ID = AC:7\nCheckArray\n"
                                   "mapped Controller Q510x\nUnit has 1.00 vs 2.00\n";
    const std::string cache = "Inside checkArrayForFBWC\nFBWC Version : 3.000000  \n";
    const std::string notKnown = "failed (its flash ended before it reported: what it runs is not known)";
    const std::string processor1 = "processor SEP-PRODUCT-01 (port 1E, box 2): 1.40 -> ";
    const std::string processor2 = "processor SEP-PRODUCT-01 (port 1I, box 3): 1.40 -> ";
    const std::string theController = "controller Q510x (slot 3, AC:7): 1.00 -> ";
    const std::string theCache = "cache module FBWC (on controller Q510x, slot 3, AC:7): 3.00 -> 5.00, ";
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> lines;
        int changed;
    } cases[] = {
        {"processors: requested, then named left by the interrupt", chosen + requested + interrupt + left + productLeft,
         {processor1 + "2.00, " + notKnown, processor2 + "2.00, " + notKnown}, 2},
        {"processors: requested, then their product left by the interrupt", chosen + requested + interrupt + productLeft,
         {processor1 + "2.00, " + notKnown, processor2 + "2.00, " + notKnown}, 2},
        {"processors: requested, and the log ends", chosen + requested,
         {processor1 + "2.00, " + notKnown, processor2 + "2.00, " + notKnown}, 2},
        {"processors: left by the interrupt before their flash was requested", chosen + interrupt + left + productLeft,
         {processor1 + "unchanged, not flashed (run interrupted)",
          processor2 + "unchanged, not flashed (run interrupted)"},
         0},
        {"processors: the operation answered, then only one was named left",
         chosen + requested +
             "The SEP flash operation failed:\n   ATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILURE\n"
             "   ATTR_NAME_UNIQUE_ID = AC:1,S:19\n" + interrupt + "Failed Updating: SEP-PRODUCT-01 to 2.00\n" +
             Left("SEP-PRODUCT-01", "1I", "3", "1.40", "AC:1,S:19") + productLeft,
         {processor1 + "2.00, updated", processor2 + "2.00, failed (failure)"}, 1},
        {"controller: requested, and the log ends", controller + "Requesting array flash.\n",
         {theController + "2.00, " + notKnown}, 1},
        {"controller: requested, then a serious error",
         controller + "Requesting array flash.\nThe program has detected a serious error and must exit.\n",
         {theController + "2.00, " + notKnown}, 1},
        {"controller: answered", controller + "Requesting array flash.\nThe array flash operation succeeded.\n",
         {theController + "2.00, updated - active after reboot"}, 1},
        {"controller: left by the interrupt before its request", controller + interrupt + "Not flashed (run interrupted): Q510x\n",
         {theController + "unchanged, not flashed (run interrupted)"}, 0},
        {"cache module: requested, and the log ends",
         controller + "Requesting array flash.\nThe array flash operation succeeded.\n" + cache +
             "Requesting FBWC PIC flash.\n",
         {theController + "2.00, updated - active after reboot", theCache + notKnown}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host::RunFacts facts;
        facts.cacheModuleVersion = "5";
        const Host::DeviceReport report = Host::ReadDevices(c.log, facts);
        EXPECT_EQ(report.lines, c.lines);
        EXPECT_EQ(report.changed, c.changed);
    }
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
