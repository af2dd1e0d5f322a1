// A count, for the whole process, of the changes to what a simulated
// device's firmware holds: an image installed at once, a deferred image taken
// for the next power-on, an activation, a controller or cache module
// flashed. The machine compares it after each control request, so it learns
// that its firmware state may have changed without reading every device
// (Machine::OnFirmwareChange, platform/sim/firmware/state_file.h).
#pragma once

#include <cstdint>

namespace Platform {
namespace Sim {

void NoteFirmwareChange();
uint64_t FirmwareChanges();

} // namespace Sim
} // namespace Platform
