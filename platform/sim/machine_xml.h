// Reading a simulated machine from its XML description (see docs/simulator.md).
#pragma once

#include <memory>
#include <string>

#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

// Builds a machine from XML text; null with `error` set ("line N: ...") when
// the text is not a valid description.
std::shared_ptr<Machine> ReadMachineXml(const std::string& text, std::string& error);
// The same from a file.
std::shared_ptr<Machine> ReadMachineXmlFile(const std::string& path, std::string& error);

// Called with every description read whole and the machine it made, before
// the reader returns it (the tests check that each one writes back as
// itself); none unless set. Set it before the reading starts on any thread.
typedef void (*DescriptionReadHook)(const std::string& text, const Machine& machine);
void SetDescriptionReadHook(DescriptionReadHook hook);

} // namespace Sim
} // namespace Platform
