// The machine state file (the text of machine_state.h) on disk, always
// whole: it is written into a fresh temporary file beside it ("<file>.tmp"),
// which then takes the file's name in one step (the two names exchanged and
// the old text removed, or a rename where there is no file yet), so a
// reader, or a process started after this one was killed at any moment,
// finds either the old text or the new one under the name. A temporary file
// a killed process left behind is removed by the next write.
//
// A kept file follows the machine: after each control request that changed
// what a device's firmware holds (a download finished, a deferred image
// taken, an activation, a controller or cache module flashed) it is written
// again, before the request returns, if the state text changed. So what a
// device holds is on disk as soon as the host is told the command succeeded.
#pragma once

#include <string>

namespace Platform {
namespace Sim {

class Machine;

// The suffix of the temporary file (in the same folder, so the rename stays
// on one file system).
constexpr const char* kStateFileTemporarySuffix = ".tmp";

// Writes `text` to the file at `path` through the temporary file; false (the
// temporary file removed, the file as it was) when the folder cannot take it.
bool WriteStateFile(const std::string& path, const std::string& text);

// From now on the machine writes its state to `path` after each control
// request that changed it (Machine::OnFirmwareChange); the text at this call
// counts as written.
void KeepStateFile(Machine& machine, const std::string& path);

} // namespace Sim
} // namespace Platform
