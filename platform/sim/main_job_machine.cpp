#include "platform/sim/main_job_machine.h"

#include "platform/sim/default_machine.h"

namespace Platform {
namespace Sim {

// The default machine: its controller's handlers keep every part answering,
// so the machine alone is enough.
std::shared_ptr<Machine> MainJobMachine() {
    return BuildDefaultMachine().machine;
}

} // namespace Sim
} // namespace Platform
