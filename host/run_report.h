// What the host tells after a run: the verdict (exit status and one word a
// script can match), the versions the component found, and one line per
// device the run acted on, rendered from the outcome records the component
// sent during the run (component/enclosureflash/engine/outcome/device_outcome.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "component/enclosureflash/engine/outcome/run_verdict.h"
#include "platform/process/write_failures.h"

namespace Host {

// The exit statuses. A failure never exits 0; a set-up or usage error never
// exits with a success status.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsageError = 2;
constexpr int kExitRebootRequired = 3;
constexpr int kExitPartial = 4;
constexpr int kExitSetupError = 5;

struct Verdict {
    int exitCode;
    const char* word; // printed last as "Result: <word>"
};

// The verdict of a run that did not call Install: the install-status answer
// (`answered` is GetProperty's result, `status` the record's status).
// `no-device` only for the component's positive answer that no device the
// package applies to was found (6, the call answered); a query that failed
// (the call answered 0, whatever the record holds: out of memory), could
// not tell (7: no machine, another run, a discovery that could not read
// everything, ...) or gave a status the component never answers is `failed`.
Verdict VerdictOfStatus(int32_t answered, int32_t status);

// What the host says on standard error for a failed status, naming the
// answer (the component says its cause before it, on standard error or in
// its log); empty for every other status.
std::string StatusFailureLine(int32_t answered, int32_t status);

// The verdict of Install's answer alone: its return value and the text it
// appended, read as the component's result table gives them ("UPGRADE- OK",
// "Partial Success", "Error - Other", ...).
Outcome::Verdict AnswerOfInstall(int32_t returned, const std::string& text);

// The exit status and word of a verdict.
Verdict ExitOf(Outcome::Verdict verdict);

// What the host knows of an Install beside its answer and records.
struct InstallFacts {
    // The run's install-status query said an update applies (status 2) and
    // the device list is whole: a success must show a device changed.
    bool changeExpected = false;
    // The run asked to flash (not "-d" or "-q").
    bool flashingAsked = false;
    // The component could not read the machine's state file.
    bool stateUnreadable = false;
};

// The verdict of an Install (Outcome::DecideRun): its answer, the devices'
// records and the host's facts. Exit 1 says the run changed nothing: a
// failure once a device changed, or may have (its image reached it), is
// partial (exit 4); a success with no device changed where one was
// expected is failed (nothing was done); a discovery where a flash was
// asked is failed.
Outcome::Decision DecideInstall(int32_t returned, const std::string& text,
                                const std::vector<Outcome::Record>& records, const InstallFacts& facts);
// Its exit status and word.
Verdict VerdictOfInstall(int32_t returned, const std::string& text, const std::vector<Outcome::Record>& records,
                         bool changeExpected);

// The component's status text without its "Install Started" and "Install
// Finished" lines, the rest joined by "; " ("Error - Other").
std::string AnswerOf(const std::string& text);

// The version text of GetCurrentVersion ("\r\n<name>: <version>\n" per
// device) as one entry per line, without carriage returns or blank lines.
std::vector<std::string> VersionLines(const std::string& text);

// What the records of a run tell of its devices.
struct DeviceReport {
    // The records, in the order the run named the devices, one per line of
    // `lines`: what the JSON document is made of.
    std::vector<Outcome::Record> records;
    // One line per processor, controller or cache module the run acted on
    // or left, in that order:
    // "<kind> <product> (<place>): <before> -> <after>, <outcome>".
    std::vector<std::string> lines;
    // Those of the lines naming a processor the package may not flash (below
    // its product's minimum revision).
    std::vector<std::string> mayNotFlash;
    // The devices updated or downgraded whose new firmware runs only after a
    // reboot: controllers, cache modules, and processors of a product whose
    // image runs after the next power-on.
    int activeAfterReboot = 0;
    // The devices the run changed, or may have (Outcome::Changed): updated,
    // downgraded, or possibly changed (its image reached it, or its flash
    // was requested and the run did not see it end).
    int changed = 0;
};
DeviceReport ReportOf(const std::vector<Outcome::Record>& records);

// The records of a call as they came on the channel (each line one record,
// its mark and newline taken off): the latest of each device, in the order
// the run named them, each settled as it stood (a flash requested and never
// answered may have changed its device). `lost`: the run said it could not
// keep them all; `unreadable`: lines that were no whole record of this
// version.
struct RecordsRead {
    std::vector<Outcome::Record> records;
    // Why the call did not run ("" when it ran; Outcome::RunNote).
    std::string refusal;
    std::string refusalCause; // as the component said it
    bool lost = false;
    std::size_t unreadable = 0;
};
RecordsRead ReadRecords(const std::vector<std::string>& lines);

// Runs the host's `body`. An exception out of it is a failure, never an
// abort: "vaskflash-host: <what it says>" on standard error (kUnknownException
// for one that is no std::exception), then "Result: failed", and
// kExitFailure.
constexpr const char* kUnknownException = "an exception of unknown type";
int RunReportingExceptions(int (*body)(int, char**), int argc, char** argv);
// The files a run could not write in full, as the library's platform told
// them on the host's channel (platform/process/write_failures.h): the
// component log (the device list came whole on the host's own channel,
// platform/process/log_lines.h, and is not marked for it), the
// machine's state file (a processor whose new firmware it could not keep
// was not updated) and any other file; and the lines of the component log
// dropped on their way to the host.
class LostWrites {
public:
    // The two files by their host paths (relative ones are taken from the
    // working folder, as the library names them).
    LostWrites(const std::string& componentLog, const std::string& stateFile);

    // Adds what the channel told (paths already known are kept once).
    void Add(const std::vector<Platform::WriteFailure>& told);

    // Why lines of the component log were dropped on their way to the host
    // since the last call (the library's words), "" when none were.
    std::string TakeChannelDrop();

    // What follows "Devices the run acted on". `whyNotWhole` says why the
    // lines the list was read from are not all the run wrote ("" when they
    // are); `fromChannel`, that they came on the host's channel rather than
    // from the log file. " (incomplete: <why>)" when they are not whole;
    // read from the file, " (incomplete: the component log <path> could not
    // be written in full: <error>)" when the log lost a write (the log counts
    // as told from then on); else "": read whole from the channel, a log
    // that lost a write is said by TakeLines, with the list called whole.
    std::string DeviceListNote(bool fromChannel, const std::string& whyNotWhole);

    // One line for standard error per file not told yet, each told once.
    std::vector<std::string> TakeLines();

private:
    std::string componentLog_;
    std::string stateFile_;
    std::vector<Platform::WriteFailure> failures_;
    std::vector<bool> told_;
    std::string channelDrop_;
    bool listCameWhole_ = false;
};
// "A reboot activates the new firmware of N devices."; empty for none.
std::string RebootLine(int devices);

// The host's help after the component's usage lines: the exit statuses, the
// settings and where the logs are.
extern const char kHostHelp[];

} // namespace Host
