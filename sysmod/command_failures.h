// Commands that failed while a discovery ran, noted per adapter.
//
// A discovery step whose command failed has not learned that a device is
// absent: it could not read whether one is there. While a watch is open (the
// flash engine opens one around its enumeration), the senders note every
// command that failed, by the OS path of the adapter it went to, with what
// it was meant to read. A command the device answered with ILLEGAL REQUEST
// is an answer (no such box, no such device number, no such page), not a
// failure. See docs/discovery.md.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace Interface {
namespace SysMod {

// Starts a watch with no failures noted; a watch already open starts over.
void BeginCommandFailureWatch();
// Ends the watch; what was noted stays readable until the next begin.
void EndCommandFailureWatch();

// While a watch is open: notes that the command `what` to the adapter at
// `path` failed. Each distinct text is kept once per adapter.
void NoteCommandFailure(const std::string& path, const std::string& what);

// Whether a SCSI or controller command's outcome is a failure to note: a
// send that failed, or an answer other than GOOD that is not ILLEGAL REQUEST,
// or a command status other than 0 (a short or long reply, a target the
// controller could not reach). A sender makes the text naming its command
// only when this holds.
bool IsNotedOutcome(bool sent, Platform::BYTE scsiStatus, Platform::WORD commandStatus,
                    const Platform::BYTE* sense, Platform::DWORD senseLength);

// Notes the command `what` to the adapter at `path` when its outcome is one
// to note (IsNotedOutcome); its text is made only then.
void NoteCommandOutcome(const std::string& path, const char* what, bool sent,
                        Platform::BYTE scsiStatus, Platform::WORD commandStatus,
                        const Platform::BYTE* sense, Platform::DWORD senseLength);

// The adapters with failed commands, in the order of their first failure,
// each with the commands that failed.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> CommandFailureList;
CommandFailureList CommandFailures();

// The watch also keeps what the adapters' device walks listed, so that a
// processor seen by one walk and missing from a later one (of this discovery
// or, kept by the caller, of an earlier one) is not taken for an empty slot.
//
// What a walk learned of an end device it listed: an enclosure processor,
// another kind of device, or nothing (its INQUIRY was not answered, so it may
// be a processor).
enum class ListedDevice { Processor, Other, Unread };

// While a watch is open: a device walk of the adapter at `path` starts; the
// addresses it lists replace those of the adapter's previous walk.
void NoteDeviceWalk(const std::string& path);
// While a watch is open: the walk of the adapter at `path` lists the end
// device with the SAS address `address` (16 hex digits), and learned `what`.
// A device read once as a processor stays one; "other" replaces "unread".
void NoteListedDevice(const std::string& path, const std::string& address, ListedDevice what);

// Per adapter walked while the watch was open, in the order of its first
// walk: what every walk learned, by address, and the addresses its latest
// walk listed.
struct AdapterListing {
    std::string path;
    std::map<std::string, ListedDevice> devices;
    std::set<std::string> latestWalk;
};
std::vector<AdapterListing> DeviceListings();

} // namespace SysMod
} // namespace Interface
