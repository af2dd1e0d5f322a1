#include "platform/sim/default_machine.h"

namespace Platform {
namespace Sim {

std::shared_ptr<Machine> BuildDefaultMachine() {
    return std::make_shared<Machine>();
}

} // namespace Sim
} // namespace Platform
