// The run's verdict: one rule over the devices' outcome records and the
// run's facts, for the component (its answer to the host, the rows of its
// result table) and for the deployment host (its exit status and "Result:"
// word). Each side gives the facts it knows and maps the verdict; neither
// corrects the other's.
#pragma once

#include "component/enclosureflash/engine/outcome/device_outcome.h"

#include <cstdint>
#include <vector>

namespace Outcome {

enum class Verdict : uint8_t {
    Updated,               // a success: the run did its work
    UpdatedRebootRequired, // the same, its new firmware active after a reboot
    Discovered,            // a discovery (or listing) and no flash
    Help,                  // the help was shown, nothing ran
    Partial,               // some devices done (or changed), others failed
    Failed,
    NoDevice,    // no device the package applies to was found
    Interrupted, // stopped by an interrupt before anything changed
    SetupError,  // the run could not start: nothing ran
};

// The host's words: "updated", "updated-reboot-required", "discovered",
// "help", "partial", "failed", "no-device", "interrupted", "setup-error".
const char* VerdictWord(Verdict verdict);

// Which rule moved the answer, for the words that say why.
enum class Mend : uint8_t {
    None,
    StateUnreadable,       // the machine's state could not be read (or its lock taken): a set-up error
    HelpShown,             // the help is neither a success nor a reason to reboot
    FailedStep,            // a step failed and none succeeded: never a success or "nothing found"
    DiscoveryIncomplete,   // a discovery report that could not read everything
    FlashingHeldOff,       // nothing flashed where flashing was held off: a discovery
    FailedAfterChange,     // a failure after a device changed, or may have: partial
    SuccessWithoutChange,  // a success though an update applied and no device changed
    DiscoveredWhenFlashing, // asked to flash, the run only looked
};

// What the run tells beside its records. Each side sets what it knows.
struct RunFacts {
    Verdict answer = Verdict::Failed; // what the run's own rules answered
    bool stateUnreadable = false;     // the machine's state file could not be read, or its lock taken
    bool helpShown = false;           // the run showed its help and nothing else
    // A step of the run failed that no success answers for (a discovery
    // that could not read something, a processor gone from below its
    // controller, an image not read, ...), and whether a flash of the run
    // succeeded all the same (the engine's end rules).
    bool failedStep = false;
    bool flashedSomething = false;
    bool discoveryWhole = true;       // the discovery read everything it met
    bool flashingHeldOff = false;     // this call was not to flash ("-q", a later "/d")
    // The caller asked for a flash, not a discovery or listing.
    bool flashingAsked = false;
    // An update applied (the install status said so) and the records are
    // whole: a success must then show a device changed.
    bool changeExpected = false;
    // The failure verdict says the run changed nothing (the host's exit 1):
    // a failure once a device changed, or may have, is then partial.
    bool failureMeansNothingChanged = false;
};

struct Decision {
    Verdict verdict;
    Mend mend; // None when the verdict is the answer
};

// Whether any record says its device took its new firmware (updated,
// downgraded).
bool AnyFlashed(const std::vector<Record>& records);
// How many records say their device changed, or may have.
int ChangedCount(const std::vector<Record>& records);

Decision DecideRun(const std::vector<Record>& records, const RunFacts& facts);

} // namespace Outcome
