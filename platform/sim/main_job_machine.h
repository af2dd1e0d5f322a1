// The machine the component library runs against when VASK_MACHINE names
// none (platform/load_settings.h).
#pragma once

#include <memory>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

// The machine BuildDefaultMachine makes (platform/sim/default_machine.h),
// which platform/sim/machines/default.xml describes.
std::shared_ptr<Machine> MainJobMachine();

} // namespace Sim
} // namespace Platform
