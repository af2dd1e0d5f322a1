// Writing a simulated machine as its XML description (docs/simulator.md), so
// that reading the text gives a machine equal to it (Machine::Describe()).
#pragma once

#include <string>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

// The description of the machine; false with `error` naming the first part
// the description cannot carry (nothing is written then).
bool WriteMachineXml(const Machine& machine, std::string& text, std::string& error);

// The OS view (device nodes, OS disks, volumes) as description elements,
// also part of Machine::Describe().
struct XmlElement;
bool WriteOsElements(const OsDevices& os, std::vector<XmlElement>& elements, std::string& error);

} // namespace Sim
} // namespace Platform
