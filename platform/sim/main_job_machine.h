// The machine the component library runs against when VASK_MACHINE names
// none (platform/load_settings.h).
#pragma once

#include <memory>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

// Read from platform/sim/machines/default.xml as built into the library
// (the machine BuildDefaultMachine makes in code, platform/sim/default_machine.h);
// null, with the reason on standard error, when the text does not read.
std::shared_ptr<Machine> MainJobMachine();

} // namespace Sim
} // namespace Platform
