// The machine the component library runs against when VASK_MACHINE names
// none (platform/load_settings.h).
#pragma once

#include <memory>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

std::shared_ptr<Machine> MainJobMachine();

} // namespace Sim
} // namespace Platform
