// The machine state file (the text of machine_state.h) on disk, always
// whole: it is written into a fresh temporary file beside it, of a name of
// its own ("<file>.<process id>-<n>.tmp", made anew for each write), which
// then takes the file's name in one step (the two names exchanged and the
// old text removed, or a rename where there is no file yet), so a reader, or
// a process started after this one was killed at any moment, finds either
// the old text or the new one under the name. Two writers, in one process
// or in two, never touch each other's temporary file. One a killed writer
// left is never read nor reused (a name already taken is passed over); it
// stays until removed by hand.
//
// A kept file follows the machine: after each control request that changed
// what a device's firmware holds (a download finished, a deferred image
// taken, an activation, a controller or cache module flashed) it is written
// again, at the change, if the state text changed. So what a device holds is
// on disk as soon as the host is told the command succeeded; a change the
// file could not take (the disk full) is undone and its request fails, as a
// flash the hardware could not write.
#pragma once

#include <functional>
#include <string>

namespace Platform {
namespace Sim {

class Machine;

// The temporary files of a write of `path` are named under this stem (the
// names of platform/temporary_file.h: "<path>.<process id>-<n>.tmp", in the
// same folder, so the rename stays on one file system).
inline std::string StateFileTemporaryStem(const std::string& path) {
    return path + ".";
}

// Writes `text` to the file at `path` through a temporary file of its own;
// false (that temporary file removed, the file as it was, the failure told
// as platform/process/write_failures.h tells it) when the folder cannot
// take it. Any whole file is written this way (the request log too).
bool WriteStateFile(const std::string& path, const std::string& text);

// From now on the machine writes its state to `path` after each control
// request that changed it (Machine::OnFirmwareChange), when `mayWrite` (if
// given) answers true then; the text at this call counts as written. The
// library's load settings give the machine lock there; a machine a test
// keeps has no condition. Answers whether the file holds every change the
// machine made so far (false after a change passed over because `mayWrite`
// said no, until the next write); the answer allocates nothing, so it can
// be asked when memory has run out.
std::function<bool()> KeepStateFile(Machine& machine, const std::string& path,
                                    std::function<bool()> mayWrite = nullptr);

} // namespace Sim
} // namespace Platform
