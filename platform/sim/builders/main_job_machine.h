// The machine the component library runs against when VASK_MACHINE names
// none (platform/process/load_settings.h).
#pragma once

#include <memory>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

// The default machine, read from platform/sim/machines/default.xml as the
// library carries it (embedded at build time; no file is read at run time).
// It describes what BuildDefaultMachine makes (platform/sim/builders/default_machine.h,
// kept so by the MachineFiles test). Null, with the reason on standard error,
// when the description does not read.
std::shared_ptr<Machine> MainJobMachine();

} // namespace Sim
} // namespace Platform
