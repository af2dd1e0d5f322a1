// What happened to one device in a run: the record the engine keeps for
// every processor, controller and cache module it examines, changed only
// through its own methods as the run goes, and sent to the host as data.
//
// The rule of the whole run lives here: a device is "unchanged" only when
// the run knows its image never reached it. A flash requested whose answer
// the run did not see leaves the device possibly changed, never unchanged,
// whatever comes after it (an interrupt, a budget given up, a worker or a
// run ended by an exception, a host that reads the records as they stood
// when the run was cut).
#pragma once

#include <cstdint>
#include <string>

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
// through DeviceOutcome's methods (device_outcome_record.h); the host reads
// it as it came.
struct Record {
    uint32_t id = 0; // the record's number in its run, from 1, in the order found
    Kind kind = Kind::Processor;
    std::string product;  // product id, controller model, "FBWC"
    std::string port;     // processors
    std::string box;      // processors
    std::string slot;     // controllers and cache modules
    std::string owner;    // a cache module's controller
    std::string uniqueId; // processors and controllers, when they have one
    std::string before = "unknown"; // revision found
    std::string target;             // revision it was chosen to run
    std::string after = "unknown";  // revision it runs after the run, when known
    Stage stage = Stage::Found;
    Result result = Result::Open;
    std::string cause;           // why it was left, failed or may have changed
    bool rebootRequired = false; // its new firmware runs only after a reboot
    bool belowMinimum = false;   // below its product's minimum revision: not flashed
    std::string minimum;         // that minimum revision
};

// The snake_case words a deployment system reads.
const char* KindWord(Kind kind);     // "processor", "controller", "cache_module", "adapter"
const char* ResultWord(Result result); // "updated", "downgraded", "unchanged", "failed", "possibly_changed"
// "port p, box b", "slot s, <unique id>", "on controller M, slot s", ...
std::string PlaceText(const Record& record);
// Whether the run changed the device, or may have (updated, downgraded,
// possibly changed).
bool Changed(const Record& record);

} // namespace Outcome
