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
// also part of Machine::Describe(). An OS disk whose SCSI view is a device of
// one of `adapters` names that adapter; one with a device of its own holds it.
struct XmlElement;
bool WriteOsElements(const OsDevices& os, const std::vector<std::shared_ptr<Adapter>>& adapters,
                     std::vector<XmlElement>& elements, std::string& error);

} // namespace Sim
} // namespace Platform
