#include "platform/sim/main_job_machine.h"

#include "platform/sim/machine_xml.h"
#include "platform/sim/machines/embedded_machines.h"

#include <cstdio>

namespace Platform {
namespace Sim {

// The default machine, read from its description built into the library.
std::shared_ptr<Machine> MainJobMachine() {
    std::string error;
    std::shared_ptr<Machine> machine = ReadMachineXml(EmbeddedDefaultMachineXml(), error);
    if (!machine) {
        std::fprintf(stderr, "default machine: %s\n", error.c_str());
    }
    return machine;
}

} // namespace Sim
} // namespace Platform
