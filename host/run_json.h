// The host's report of a run as one JSON document, for a deployment system
// that reads data rather than lines ("vaskflash-host --json", "--json=FILE").
//
// The document is made from the run's facts and its devices' outcome records
// (DeviceReport::records), never from the text of the lines the host prints.
// Its keys are snake_case; `schema_version` says which shape it has (1). A
// run refused before it starts (a usage or set-up error) gives one too, with
// an empty device list and `error` naming the cause, and so does a run a
// person forced to end (`cut_short`, the device list not whole).
//
// The option is the host's own: the component reads the process's command
// line itself, so a host given "--json" starts itself again without it
// (TakeJsonOption, JsonOptionOfRestart), before anything else runs.
#pragma once

#include "component/enclosureflash/engine/outcome/device_outcome.h"
#include "host/would_flash.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Host {

// Where the document goes.
struct JsonTarget {
    bool wanted = false;
    std::string file; // empty: standard output
};

// Takes "--json" and "--json=FILE" out of the arguments (`arguments[0]` is
// the program). `error` is set (the arguments left as they were) for an
// empty FILE or the option given twice; `taken` tells whether one was taken.
struct JsonOption {
    JsonTarget target;
    bool taken = false;
    std::string error;
};
JsonOption TakeJsonOption(std::vector<std::string>& arguments);

// The environment variable that carries the option across the restart:
// "<process id>:<file>" ("<process id>:" for standard output). Only the
// process that set it reads it (a restart keeps the process id); it is
// removed once read.
constexpr const char* kJsonRestartVariable = "VASK_HOST_JSON";
std::string JsonRestartValue(int processId, const JsonTarget& target);
// The option the variable carries for this process (and removes it); none
// when it is unset or set by another process.
JsonTarget JsonOptionOfRestart(int processId);

// What the document says of a run.
struct RunDocument {
    const char* result = ""; // the "Result:" word (a verdict's, never made at run time)
    int exitStatus = 0;
    std::string error;   // why the run was refused or failed, when it was
    std::string machine; // VASK_MACHINE, or "default"
    std::string packageFolder;
    std::string packageName; // the tag file's name without ".xml", when known
    bool statusAsked = false;
    int32_t installStatus = 0;
    bool installCalled = false;
    int32_t installReturned = 0;
    std::vector<std::string> versionsFound;
    // What a run with this run's options would flash of each entry of
    // versionsFound, in its order (DecideFlashes); none when not decided.
    std::vector<FlashDecision> flashDecisions;
    bool listWhole = true;
    std::string listNote; // why the list is not whole
    bool cutShort = false; // a person forced the run to end
    std::vector<Outcome::Record> devices;
};

// The devices whose new firmware waits for a reboot.
int RebootRequiredDevices(const std::vector<Outcome::Record>& records);

// The document, indented, ending with a newline.
std::string JsonText(const RunDocument& document);

// Writes all the text to the descriptor, going on after interrupted or
// partial writes, with plain writes (no stdio lock, no allocation); false
// when some could not be written.
bool WriteAll(int descriptor, const char* text, std::size_t size);
bool WriteAll(int descriptor, const std::string& text);

// Writes the document where `target` asks: the file (WriteWholeFile), else
// `descriptor` (the original standard output; -1 when it was closed). A
// failure to write it is said on standard error; the run's verdict stays
// its own. When there is no memory to make the document or to write it, the
// last-resort document goes there instead (`lastResortWhy` its device list
// note; null: the memory ran out making the document). Nothing escapes.
void EmitDocument(const RunDocument& document, const JsonTarget& target, int descriptor,
                  const char* lastResortWhy = nullptr) noexcept;

// The last-resort document, made and written without allocating: every key
// of the document, with the run's result, exit status, error, machine,
// package, install status and answer and `cut_short` as `document` holds
// them (texts cut at kLastResortTextLimit bytes), `device_list_whole` false,
// `device_list_note` `why`, `reboot_required_devices` null (not known), no
// versions and no devices.
constexpr std::size_t kLastResortTextLimit = 1024;
void EmitLastResortDocument(const RunDocument& document, const JsonTarget& target, int descriptor,
                            const char* why) noexcept;
// Its text in `buffer` (always whole: the buffer of EmitLastResortDocument
// holds every text at its limit); its length.
std::size_t LastResortText(const RunDocument& document, const char* why, char* buffer, std::size_t size) noexcept;

// Writes the text to the file whole or not at all: under a temporary name in
// the same folder, flushed to the disk, then renamed over it. False with
// `error` set (cut at its size) when it could not (the temporary file
// removed). Allocates nothing. While a write is under way its temporary name
// is kept for RemoveUnfinishedJson.
bool WriteWholeFile(const char* path, const char* text, std::size_t size, char* error,
                    std::size_t errorSize) noexcept;
// Removes the temporary file of a write under way, if any: for an end
// forced in the middle of one. Allocates nothing.
void RemoveUnfinishedJson();

} // namespace Host
