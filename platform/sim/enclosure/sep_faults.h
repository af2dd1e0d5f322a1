// Faults scripted for every enclosure processor of one product, as a machine
// description asks for them (<sep-fault>, docs/simulator.md).
#pragma once

#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

// Every SEP of the machine whose product id, trimmed of blanks, equals the
// given one (trimmed too) answers CHECK CONDITION with the sense to the
// commands of the opcode, after `skip` of them passed, `times` times
// (kForever: always). Answers how many SEPs took the fault.
int ScriptSepFault(Machine& machine, const std::string& product, const Sense& sense, int skip,
                   int times, int opcode);

} // namespace Sim
} // namespace Platform
