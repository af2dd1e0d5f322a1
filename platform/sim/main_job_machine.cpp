#include "platform/sim/main_job_machine.h"

#include "platform/sim/default_machine.h"

namespace Platform {
namespace Sim {

// The default machine: the controller keeps its parts answering, so the
// machine alone is enough.
std::shared_ptr<Machine> MainJobMachine() {
    return BuildDefaultMachine().machine;
}

} // namespace Sim
} // namespace Platform
