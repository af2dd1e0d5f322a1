#include "platform/process/load_settings.h"

#include "platform/crt/read_descriptor.h"
#include "platform/devices/device_back_end.h"
#include "platform/devices/system_devices.h"
#include "platform/path_map.h"
#include "platform/process/escaped_exceptions.h"
#include "platform/process/machine_files.h"
#include "platform/process/machine_lock.h"
#include "platform/process/write_failures.h"
#include "platform/sim/builders/main_job_machine.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/firmware/state_file.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/request_fault.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

struct LoadState {
    std::once_flag applied;
    std::shared_ptr<Sim::Machine> machine; // the machine installed at load
    std::string root;                      // the sandbox root at load
    std::string stateFile;
    std::function<bool()> fileHoldsEveryChange; // the kept state file's
};

LoadState& State() {
    static LoadState state;
    return state;
}

// Why the settings at load installed no machine; empty when they did or
// were never applied. A fixed field, written without allocating: the cause
// may be that memory ran out.
char loadFailure[512] = {};

void NoteLoadFailure(const char* first, const char* second = "", const char* third = "") {
    std::snprintf(loadFailure, sizeof(loadFailure), "%s%s%s", first, second, third);
}

// Only the process that holds the machine for a run writes its files.
bool MachineIsOurs() {
    return HoldsMachineLockOf(State().root);
}

// The state file's text, read whole as a regular file of at most
// kMachineStateFileLimit bytes: true, with `text` empty when there is none;
// false with the cause when it cannot be read so.
bool ReadStateFile(const std::string& path, std::string& text, std::string& cause) {
    text.clear();
    int error = 0;
    int descriptor = OpenMachineFile(path, O_RDONLY, error, cause);
    if (descriptor < 0) {
        if (cause.empty() && error == ENOENT) {
            return true;
        }
        if (cause.empty()) {
            cause = std::strerror(error);
        }
        return false;
    }
    const std::string tooLarge =
        "is larger than " + std::to_string(kMachineStateFileLimit / 1024) + " KiB";
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 &&
        static_cast<unsigned long long>(status.st_size) > kMachineStateFileLimit) {
        ::close(descriptor);
        cause = tooLarge;
        return false;
    }
    // One byte past the limit tells a file that grew meanwhile.
    std::string buffer(kMachineStateFileLimit + 1, '\0');
    int failure = 0;
    const long read = ReadUpTo(descriptor, &buffer[0], buffer.size(), failure);
    ::close(descriptor);
    if (read < 0) {
        cause = std::strerror(failure);
        return false;
    }
    const size_t got = static_cast<size_t>(read);
    if (got > kMachineStateFileLimit) {
        cause = tooLarge;
        return false;
    }
    text.assign(buffer, 0, got);
    return true;
}

// Gives the machine the revisions of the state file, when there is one;
// false (the machine as it was) when the file or one of its lines cannot be
// read: a run must not start from factory revisions the file did not say.
bool ApplyStateFile(Sim::Machine& machine, const std::string& path, std::string& cause) {
    std::string text;
    if (!ReadStateFile(path, text, cause)) {
        return false;
    }
    cause = Sim::ApplySepFirmwareState(machine, text);
    return cause.empty();
}

// Applies the settings once per process; an exception leaves it.
void ApplySettingsOnce();

// When this process takes the machine lock: another run may have flashed the
// machine since the state file was read at load. A state file that cannot
// be read refuses the run.
bool ReadStateFileAgain(std::string& path, std::string& cause) {
    if (!State().machine) {
        return true;
    }
    path = State().stateFile;
    return ApplyStateFile(*State().machine, path, cause);
}

} // namespace

void ApplyLoadSettings() {
    try {
        ApplySettingsOnce();
    } catch (...) {
        NoteLoadFailure("the settings at load could not be applied (", CurrentExceptionText(), ")");
        throw;
    }
}

DevicePlatform PlatformOfSetting(const char* value) {
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "sim") == 0) {
        return DevicePlatform::Simulated;
    }
    if (std::strcmp(value, "linux") == 0) {
        return DevicePlatform::Linux;
    }
    return std::strcmp(value, "windows") == 0 ? DevicePlatform::Windows : DevicePlatform::Unknown;
}

std::string NoPlatformText(const std::string& value) {
    return "\"" + value + "\" is no platform (sim, linux or windows)";
}

const char* LoadSettingsFailure() {
    return loadFailure[0] != '\0' ? loadFailure : nullptr;
}

namespace {

void ApplySettingsOnce() {
    std::call_once(State().applied, [] {
        const char* platform = std::getenv(kPlatformVariable);
        const DevicePlatform chosen = PlatformOfSetting(platform);
        if (chosen != DevicePlatform::Simulated) {
            if (chosen == DevicePlatform::Unknown) {
                const std::string why = NoPlatformText(platform);
                std::fprintf(stderr, "%s: %s\n", kPlatformVariable, why.c_str());
                NoteLoadFailure(kPlatformVariable, ": ", why.c_str());
                return;
            }
            // The kernel's devices, on real time; no machine, so no machine
            // file is read or written. They are the whole computer's: a run
            // takes the computer's lock beside the sandbox's.
            std::string why;
            std::shared_ptr<DeviceBackEnd> system = MakeSystemBackEnd(chosen, why);
            if (!system) {
                std::fprintf(stderr, "%s: %s\n", kPlatformVariable, why.c_str());
                NoteLoadFailure(kPlatformVariable, ": ", why.c_str());
                return;
            }
            SetComputerLock(SystemComputerLockPath());
            InstallBackEnd(std::move(system));
            return;
        }
        const char* virtualTime = std::getenv("VASK_VIRTUAL_TIME");
        if (virtualTime != nullptr && std::strcmp(virtualTime, "1") == 0) {
            SetVirtualTime(true);
        }
        std::shared_ptr<Sim::Machine> machine;
        const char* description = std::getenv("VASK_MACHINE");
        if (description != nullptr && description[0] != '\0') {
            std::string error;
            machine = Sim::ReadMachineXmlFile(description, error);
            if (!machine) {
                std::fprintf(stderr, "VASK_MACHINE: %s\n", error.c_str());
                NoteLoadFailure("VASK_MACHINE: ", error.c_str());
                return;
            }
            if (machine->AllocationFailsAtLoad()) {
                throw std::bad_alloc(); // the description's fault
            }
        } else {
            machine = Sim::MainJobMachine();
            if (!machine) {
                // Said why on standard error.
                NoteLoadFailure("the default machine could not be read");
                return;
            }
        }
        uint64_t room = 0;
        if (machine->DiskFullAfter(room)) {
            SetDiskRoom(room);
        }
        State().root = GetSandboxRoot();
        State().stateFile = State().root + "/" + kMachineStateFileName;
        // Read again, and the run refused when it still cannot be, when the
        // machine is taken for a run.
        std::string unread;
        ApplyStateFile(*machine, State().stateFile, unread);
        // What a device holds is on disk as soon as it changed, so a process
        // killed at any point leaves the machine as the hardware would be.
        State().fileHoldsEveryChange =
            Sim::KeepStateFile(*machine, State().stateFile, &MachineIsOurs);
        Sim::InstallMachine(machine);
        State().machine = machine;
        unsigned thread = 0;
        ThreadFault threadFault = ThreadFault::NotStarted;
        if (machine->ThreadFaultScripted(thread, threadFault)) {
            ScriptThreadFault(thread, threadFault);
        }
        SetMachineTakenHook(&ReadStateFileAgain);
    });
}

} // namespace

void SaveStateAtUnload() {
    if (!State().machine || !MachineIsOurs()) {
        return;
    }
    if (State().machine->AllocationFailsAtUnload()) {
        throw std::bad_alloc(); // the description's fault
    }
    Sim::WriteStateFile(State().stateFile, Sim::SaveSepFirmwareState(*State().machine));
    // How many requests the process sent, and whether a scripted request
    // fault landed: read by the fault sweep. Whole, as the state file.
    std::ostringstream requests;
    requests << "requests " << State().machine->RequestCount() << "\n";
    if (State().machine->HasRequestFault()) {
        requests << "fault " << (State().machine->RequestFaultLanded() ? "landed" : "missed")
                 << "\n";
    }
    if (State().machine->HasThreadFault()) {
        requests << "thread fault " << (ThreadFaultLanded() ? "landed" : "missed") << "\n";
    }
    requests << Sim::DescribeControlRequests(*State().machine);
    Sim::WriteStateFile(State().root + "/" + kRequestCountFileName, requests.str());
}

bool StateFileHoldsEveryChange() {
    return !State().machine || !State().fileHoldsEveryChange || State().fileHoldsEveryChange();
}

} // namespace Platform
