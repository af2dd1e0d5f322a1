// Settings read from the environment when the component library is loaded
// (see docs/deployment.md):
//
//   VASK_SANDBOX       the folder that stands for the drives (path_map.h);
//                      read by the path mapping itself
//   VASK_MACHINE       a machine description (XML, docs/simulator.md) that
//                      replaces the default machine
//   VASK_VIRTUAL_TIME  "1": the clock runs on virtual time (clock.h)
//
// Enclosure processors and controller parts keep their firmware between
// runs: the revisions of the installed machine are read from the state file
// "vask-machine-state.txt" in the sandbox root, and written back to it (whole,
// platform/sim/firmware/state_file.h) after each request that changed a
// device's firmware and at unload, only while this process holds the machine
// lock it took for a run (platform/process/machine_lock.h). A process that
// was refused the machine, could not lock it or never ran writes nothing.
#pragma once

#include <string>

namespace Platform {

constexpr const char* kMachineStateFileName = "vask-machine-state.txt";
// Written at unload beside it, by the same rule and whole in the same way:
// "requests <n>" (the control requests the process sent) and, when the
// description scripted a request fault, "fault landed" or "fault missed".
constexpr const char* kRequestCountFileName = "vask-requests.txt";

// Reads the settings above once per process and installs the machine: the
// described one, else the default machine; then applies the state file.
// A description that does not read leaves no machine installed and writes
// "VASK_MACHINE: <error>" to standard error.
void ApplyLoadSettings();

// Writes the firmware state of the machine installed at load back to the
// state file, and the request file, when this process holds the machine lock
// (nothing otherwise, or when no machine was installed at load); the machine
// has written each change there already. Never takes the lock.
void SaveStateAtUnload();

} // namespace Platform
