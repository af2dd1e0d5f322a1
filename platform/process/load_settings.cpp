#include "platform/process/load_settings.h"

#include "platform/threads/clock.h"
#include "platform/path_map.h"
#include "platform/process/machine_lock.h"
#include "platform/process/write_failures.h"
#include "platform/sim/builders/main_job_machine.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/firmware/state_file.h"
#include "platform/sim/machine_xml.h"
#include "platform/sim/request_fault.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

namespace Platform {

namespace {

struct LoadState {
    std::once_flag applied;
    std::shared_ptr<Sim::Machine> machine; // the machine installed at load
    std::string root;                      // the sandbox root at load
    std::string stateFile;
};

LoadState& State() {
    static LoadState state;
    return state;
}

// Only the process that holds the machine for a run writes its files.
bool MachineIsOurs() {
    return HoldsMachineLockOf(State().root);
}

// Gives the machine the revisions of the state file, when there is one.
void ApplyStateFile(Sim::Machine& machine, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Sim::ApplySepFirmwareState(machine, text);
    }
}

// When this process takes the machine lock: another run may have flashed the
// machine since the state file was read at load.
void ReadStateFileAgain() {
    if (State().machine) {
        ApplyStateFile(*State().machine, State().stateFile);
    }
}

} // namespace

void ApplyLoadSettings() {
    std::call_once(State().applied, [] {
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
                return;
            }
        } else {
            machine = Sim::MainJobMachine();
            if (!machine) {
                return; // said why on standard error
            }
        }
        uint64_t room = 0;
        if (machine->DiskFullAfter(room)) {
            SetDiskRoom(room);
        }
        State().root = GetSandboxRoot();
        State().stateFile = State().root + "/" + kMachineStateFileName;
        ApplyStateFile(*machine, State().stateFile);
        // What a device holds is on disk as soon as it changed, so a process
        // killed at any point leaves the machine as the hardware would be.
        Sim::KeepStateFile(*machine, State().stateFile, &MachineIsOurs);
        Sim::InstallMachine(machine);
        State().machine = machine;
        SetMachineTakenHook(&ReadStateFileAgain);
    });
}

void SaveStateAtUnload() {
    if (!State().machine || !MachineIsOurs()) {
        return;
    }
    Sim::WriteStateFile(State().stateFile, Sim::SaveSepFirmwareState(*State().machine));
    // How many requests the process sent, and whether a scripted request
    // fault landed: read by the fault sweep. Whole, as the state file.
    std::ostringstream requests;
    requests << "requests " << State().machine->RequestCount() << "\n";
    if (State().machine->HasRequestFault()) {
        requests << "fault " << (State().machine->RequestFaultLanded() ? "landed" : "missed") << "\n";
    }
    requests << Sim::DescribeControlRequests(*State().machine);
    Sim::WriteStateFile(State().root + "/" + kRequestCountFileName, requests.str());
}

} // namespace Platform
