#include "platform/sim/main_job_machine.h"

namespace Platform {
namespace Sim {

// An empty machine until the simulator carries a default machine with its
// controllers and enclosures.
std::shared_ptr<Machine> MainJobMachine() {
    return std::make_shared<Machine>();
}

} // namespace Sim
} // namespace Platform
