// Machine descriptions built into the library (platform/sim/machines/*.xml,
// turned into sources at build time by embed.cmake).
#pragma once

namespace Platform {
namespace Sim {

// The text of default.xml: the machine the library runs against when no
// description is named (VASK_MACHINE).
const char* EmbeddedDefaultMachineXml();

} // namespace Sim
} // namespace Platform
