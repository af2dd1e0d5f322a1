// What happened to one device in a run: the record the engine keeps for
// every processor, controller and cache module it acts on or leaves, changed
// only through DeviceOutcome's methods (device_outcome_record.h) as the run
// goes, and sent to the host as data (RecordLine, ReadRecordLine).
//
// The rule of the whole run lives in those methods: a device is "unchanged"
// only when the run knows its image never reached it. A flash requested
// whose answer the run did not see leaves the device possibly changed, never
// unchanged, whatever comes after it (an interrupt, a budget given up, a
// worker or a run ended by an exception, a host that reads the records as
// they stood when the run was cut).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Outcome {

enum class Kind : uint8_t { Processor, Controller, CacheModule, Adapter };

// How far the device got; each stage follows the one before it.
enum class Stage : uint8_t {
    Found,     // examined by the scan
    Chosen,    // picked to be flashed to `target`
    Requested, // its flash was requested: its image may reach it from now on
    Answered,  // the flash operation answered (success or its failure list)
    Decided,   // its outcome is final
};

enum class Result : uint8_t {
    Open,            // not decided yet
    Updated,         // runs (or will run after a reboot) a newer revision
    Downgraded,      // the same, to an older revision
    Unchanged,       // its image never reached it (`cause` says why)
    Failed,          // its flash failed before its image could change it
    PossiblyChanged, // its image reached it, or may have, and the end is not a success
};

// The record as it is kept and sent. Plain data: the engine changes it only
// through DeviceOutcome's methods; the host reads it as it came.
struct Record {
    uint32_t id = 0; // the record's number in its run, from 1, in the order the run named it
    Kind kind = Kind::Processor;
    std::string product;  // product id, controller model, "FBWC", an adapter's path
    // Processors: the port and box they are reached through; behind a plain
    // SCSI adapter, its path and "SCSI:bus:target:lun".
    std::string port;
    std::string box;
    std::string slot;     // controllers ("unknown" when not read)
    std::string owner;    // a cache module's controller, as its line names it
    std::string uniqueId; // processors and controllers, when they have one
    // Every processor of the product: the run named the product, not its
    // processors (a worker that never ran, an interrupt before the scan).
    bool wholeProduct = false;
    std::string before = "unknown"; // revision found
    std::string target;             // revision it was chosen to run
    // What it runs after the run as its line says it: a revision (the
    // target once chosen, the one read back), "unknown" or "unchanged" (it
    // runs `before`). RunsAfter gives the revision alone.
    std::string after = "unknown";
    Stage stage = Stage::Found;
    Result result = Result::Open;
    // Why it was left, failed or may have changed; of an update, a note on it
    // ("the discovery was incomplete").
    std::string cause;
    bool rebootRequired = false; // its new firmware runs only after a reboot
    bool belowMinimum = false;   // below its product's minimum revision: not flashed
    std::string minimum;         // that minimum revision
};

// The record's schema on the channel; a reader refuses any other.
constexpr int kRecordVersion = 1;
// The byte that opens a record on the channel the component log's lines
// take to the host: the lines sent there never hold it.
constexpr char kRecordMark = '\x1e';

// The snake_case words a deployment system reads.
const char* KindWord(Kind kind);     // "processor", "controller", "cache_module", "adapter"
const char* ResultWord(Result result); // "updated", "downgraded", "unchanged", "failed", "possibly_changed"
// "port p, box b", "<adapter path>, SCSI:b:t:l", "slot s, <unique id>",
// "on controller M, slot s", ...:
// the place the device's line names.
std::string PlaceText(const Record& record);
// Whether the run changed the device, or may have (updated, downgraded,
// possibly changed).
bool Changed(const Record& record);
// Whether its new firmware waits for a reboot: updated or downgraded, of a
// device whose new firmware runs only after one.
bool WaitsForReboot(const Record& record);
// The outcome word a deployment system reads of a record as it stood: its
// result's, and for one the run did not decide, "possibly_changed" once its
// flash was requested (its image may have reached it), else "unchanged" (it
// never went out).
const char* OutcomeWord(const Record& record);
// The revision the device runs after the run, as far as the run knows:
// the one it took or was read back at (updated, downgraded), the one it may
// run (possibly changed: read back, else its target), else the one found
// (its image never changed it).
std::string RunsAfter(const Record& record);

// The line a person reads of the device, among all the run's records (two
// processors of a product in one place are told apart by their unique ids):
// "<kind> <product> (<place>): <before> -> <after>, <outcome>", the outcome
// "updated", "downgraded" (" - active after reboot"), "not flashed
// (<why>)", "failed (<cause>)" (a device possibly changed says it failed,
// and why its image may have reached it), "outcome not recorded".
std::string DeviceLine(const Record& record, const std::vector<Record>& all);
std::vector<std::string> DeviceLines(const std::vector<Record>& records);

// One record as the channel carries it: kRecordMark, one JSON object
// ({"v":1,"type":"device",...}) and a newline.
std::string RecordLine(const Record& record);
// The record of one such line (with or without its mark and newline); false
// when it is not a whole record of this version.
bool ReadRecordLine(const std::string& line, Record& record);

// What a run tells the host of a flash under way, beside the records, for
// the host's progress lines alone (nothing is decided from them): how far a
// processor's download got (`sent` of `total` bytes of its image, a chunk
// outstanding or not, `milliseconds` since its download began), or that a
// processor not found again after its flash is waited for (`milliseconds`
// of `bound` so far).
struct Progress {
    enum class Event : uint8_t { Download, Waiting };
    Event event = Event::Download;
    std::string product;
    std::string place; // as PlaceText gives it
    uint64_t sent = 0;
    uint64_t total = 0;
    bool chunkOutstanding = false;
    uint64_t milliseconds = 0;
    uint64_t bound = 0;
};
// {"v":1,"type":"progress","event":"download"|"waiting",...} on one line
// after kRecordMark.
std::string ProgressLine(const Progress& progress);
bool ReadProgressLine(const std::string& line, Progress& progress);

// What a call tells of itself beside its devices' records: why it did not
// run at all. `refusal` is "" (it ran), "no-machine" (the library has no
// machine: its settings at load failed), "machine-held" (another run holds
// it), "lock-failed" (its lock could not be taken) or "state-unreadable"
// (the machine's state file could not be read); `cause` says it as the
// component did (the lock file and why it could not be taken), "" when it
// ran.
struct RunNote {
    std::string refusal;
    std::string cause;
};
// {"v":1,"type":"run","refusal":...,"cause":...} on one line after kRecordMark
// (a note without a cause is read with an empty one).
std::string RunNoteLine(const RunNote& note);
bool ReadRunNoteLine(const std::string& line, RunNote& note);

} // namespace Outcome
