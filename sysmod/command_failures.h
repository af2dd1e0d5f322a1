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

// Notes a SCSI or controller command from its outcome: a send that failed,
// or an answer other than GOOD that is not ILLEGAL REQUEST, or a command
// status other than 0 (a short or long reply, a target the controller could
// not reach).
void NoteCommandOutcome(const std::string& path, const std::string& what, bool sent,
                        Platform::BYTE scsiStatus, Platform::WORD commandStatus,
                        const Platform::BYTE* sense, Platform::DWORD senseLength);

// The adapters with failed commands, in the order of their first failure,
// each with the commands that failed.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> CommandFailureList;
CommandFailureList CommandFailures();

} // namespace SysMod
} // namespace Interface
