// Settings read from the environment when the component library is loaded
// (see docs/deployment.md):
//
//   VASK_SANDBOX       the folder that stands for the drives (path_map.h);
//                      read by the path mapping itself
//   VASK_MACHINE       a machine description (XML, docs/simulator.md) that
//                      replaces the default machine
//   VASK_VIRTUAL_TIME  "1": the clock runs on virtual time (clock.h)
//   VASK_PLATFORM      where the devices are: unset, empty or "sim" the
//                      simulated machine; "linux" the Linux kernel's SCSI
//                      stack (platform/linux/back_end.h), with no machine,
//                      so VASK_MACHINE and VASK_VIRTUAL_TIME are not read,
//                      no state or request file is read or written, time
//                      is real, and a run takes the computer's lock too
//                      (platform/process/machine_lock.h); any other value
//                      installs nothing
//                      (LoadSettingsFailure says why)
//
// Enclosure processors and controller parts keep their firmware between
// runs: the revisions of the installed machine are read from the state file
// "vask-machine-state.txt" in the sandbox root, and written back to it (whole,
// platform/sim/firmware/state_file.h) after each request that changed a
// device's firmware and at unload, only while this process holds the machine
// lock it took for a run (platform/process/machine_lock.h). A process that
// was refused the machine, could not lock it or never ran writes nothing.
//
// The state file is read only as a regular file, never through a link, and
// at most kMachineStateFileLimit bytes (platform/process/machine_files.h),
// and whole: a line the machine cannot read (Sim::ReadFirmwareState) makes
// the file unreadable, never a return to factory revisions for that line.
// One that cannot be read so is left alone at load; taking the machine for a
// run then refuses the run (MachineLockAnswer::StateUnreadable): a run must
// neither start from revisions it did not read nor write its own over them.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

constexpr const char* kPlatformVariable = "VASK_PLATFORM";
constexpr const char* kMachineStateFileName = "vask-machine-state.txt";
// The largest state file read. One line per enclosure processor and
// controller part, about 80 bytes each: the largest sample machine writes a
// few KB, so 1 MiB holds over ten thousand devices, and anything larger is
// no state this system wrote.
constexpr std::size_t kMachineStateFileLimit = 1024 * 1024;
// Written at unload beside it, by the same rule and whole in the same way:
// "requests <n>" (the control requests the process sent) and, when the
// description scripted a request fault, "fault landed" or "fault missed".
constexpr const char* kRequestCountFileName = "vask-requests.txt";

// Where the devices are, by a VASK_PLATFORM value: null, empty or "sim"
// the simulated machine, "linux" the Linux kernel, "windows" the Windows
// storage stack (each on its own system's build), anything else none.
enum class DevicePlatform { Simulated, Linux, Windows, Unknown };
DevicePlatform PlatformOfSetting(const char* value);
// Why a value names no platform:
// "\"<value>\" is no platform (sim, linux or windows)".
std::string NoPlatformText(const std::string& value);

// Reads the settings above once per process and installs the machine: the
// described one, else the default machine; then applies the state file.
// A description that does not read leaves no machine installed and writes
// "VASK_MACHINE: <error>" to standard error; so does a VASK_PLATFORM that
// names no platform ("VASK_PLATFORM: "<value>" is no platform (sim or
// linux)").
void ApplyLoadSettings();

// Why the settings at load installed no machine, null when they installed
// one or were never applied (a test installs its own): an exception out of
// applying them ("the settings at load could not be applied
// (std::bad_alloc)"), a VASK_MACHINE description that did not read
// ("VASK_MACHINE: <error>"), an unknown VASK_PLATFORM, a default machine
// that could not be read. Such
// a process has no machine: a run must not take that for a machine without
// devices. Allocates nothing.
const char* LoadSettingsFailure();

// Writes the firmware state of the machine installed at load back to the
// state file, and the request file, when this process holds the machine lock
// (nothing otherwise, or when no machine was installed at load); the machine
// has written each change there already. Never takes the lock.
// A description's <allocation-failure at="unload"/> makes it throw
// std::bad_alloc before it writes anything.
void SaveStateAtUnload();

// Whether the state file holds every change of the machine installed at
// load so far (each was written as it happened; true without a machine).
// Allocates nothing.
bool StateFileHoldsEveryChange();

} // namespace Platform
