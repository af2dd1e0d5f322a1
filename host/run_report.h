// What the host tells after a run: the verdict (exit status and one word a
// script can match), the versions the component found, and one line per
// device the run acted on, read from the lines the component wrote to its
// component log during the run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "component/enclosureflash/engine/device_outcome.h"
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

// The verdict of an Install: its return value, the text it appended, and
// how many devices its lines say were updated or downgraded, or may have
// been (DeviceReport::changed). An answer the table reads as a failure (exit
// 1: "Error", "Error - Other", "Critical Error", ...) is `partial` (exit 4)
// once a device was changed: exit 1 says the run changed nothing, and the
// new firmware may wait for a reboot. `changeExpected`: the run's
// install-status query said an update applies (status 2) and the device
// list is whole; a success answered then with no device changed (`updated`,
// `updated-reboot-required`) is `failed` (exit 1): nothing was done.
Verdict VerdictOfInstall(int32_t returned, const std::string& text, int changedDevices,
                         bool changeExpected);

// The component's status text without its "Install Started" and "Install
// Finished" lines, the rest joined by "; " ("Error - Other").
std::string AnswerOf(const std::string& text);

// The version text of GetCurrentVersion ("\r\n<name>: <version>\n" per
// device) as one entry per line, without carriage returns or blank lines.
std::vector<std::string> VersionLines(const std::string& text);

struct RunFacts {
    // "Config.xml"'s version for the cache module ("FBWC"), when it has one.
    std::string cacheModuleVersion;
};

// What the component log's lines of a run tell of its devices.
struct DeviceReport {
    // One line per processor, controller or cache module the run acted on
    // or left, in the order they were written:
    // "<kind> <product> (<location>): <before> -> <after>, <outcome>".
    std::vector<std::string> lines;
    // The same devices as outcome records, in the order of `lines`: what the
    // JSON document is made of.
    std::vector<Outcome::Record> records;
    // Those of the lines naming a processor the package may not flash (below
    // its product's minimum revision).
    std::vector<std::string> mayNotFlash;
    // The devices updated or downgraded whose new firmware runs only after a
    // reboot: controllers, cache modules, and processors of a product the
    // component said runs its new image after the next power-on.
    int activeAfterReboot = 0;
    // The devices the run changed, or may have: those updated or downgraded
    // (the lines that say so), and those failed after their image reached
    // them: their flash reported success and the re-read then could not read
    // them, did not find them again or found another revision, or it
    // reported success after the run stopped waiting for it, or it never
    // answered: a processor's, controller's or cache module's flash
    // requested whose end the run did not see, whatever a later line says
    // of an interrupt. "unchanged" only when its image never reached it.
    int changed = 0;
};
DeviceReport ReadDevices(const std::string& log, const RunFacts& facts);
// ReadDevices' lines.
std::vector<std::string> DeviceLines(const std::string& log, const RunFacts& facts);

// Runs the host's `body`. An exception out of it is a failure, never an
// abort: "vaskflash-host: <what it says>" on standard error, then "Result:
// failed", and kExitFailure.
int RunReportingExceptions(int (*body)(int, char**), int argc, char** argv);
// The files a run could not write in full, as the library's platform told
// them on the host's channel (platform/process/write_failures.h): the
// component log (the device list is then marked incomplete, unless it came
// whole on the host's own channel, platform/process/log_lines.h), the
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
