// The machine the component runs against when no description is given
// (platform/load_settings.h): an array controller and a CSMI host bus
// adapter, each with enclosure processors behind it (see docs/simulator.md).
#pragma once

#include <memory>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

std::shared_ptr<Machine> BuildDefaultMachine();

} // namespace Sim
} // namespace Platform
