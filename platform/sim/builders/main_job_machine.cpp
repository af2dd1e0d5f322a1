#include "platform/sim/builders/main_job_machine.h"

#include "platform/sim/embedded_machines.h"
#include "platform/sim/machine_xml.h"

#include <cstdio>
#include <string>

namespace Platform {
namespace Sim {

// The default machine, read from the description the library carries. The
// controller keeps its parts answering, so the machine alone is enough.
std::shared_ptr<Machine> MainJobMachine() {
    std::string error;
    std::shared_ptr<Machine> machine = ReadMachineXml(
        std::string(kEmbeddedDefaultMachine, kEmbeddedDefaultMachineSize), error);
    if (!machine) {
        std::fprintf(stderr, "default machine: %s\n", error.c_str());
    }
    return machine;
}

} // namespace Sim
} // namespace Platform
