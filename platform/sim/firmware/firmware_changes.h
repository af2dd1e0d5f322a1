// A count, for the whole process, of the changes to what a simulated
// device's firmware holds: an image installed at once, a deferred image taken
// for the next power-on, an activation, a controller or cache module
// flashed. The machine compares it after each control request, so it learns
// that its firmware state may have changed without reading every device
// (Machine::OnFirmwareChange, platform/sim/firmware/state_file.h).
//
// A change made while a machine serves a request is kept at once: the
// machine writes its state then (KeepFirmwareChange), and a device whose
// change could not be kept undoes it and answers the request with a write
// error, as hardware whose flash write failed keeps its old image.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

void NoteFirmwareChange();
uint64_t FirmwareChanges();

// Notes the change and has the machine serving a request on this thread
// keep it; false when it could not (the caller undoes the change and
// answers FirmwareWriteError()). True outside a request.
bool KeepFirmwareChange();
// Set by the machine around one request (null after it).
void SetFirmwareKeeper(const std::function<bool()>* keeper);

// The answer of a flash whose new image could not be kept: CHECK
// CONDITION, HARDWARE ERROR, 0Ch/00h (write error).
ScsiReply FirmwareWriteError();

} // namespace Sim
} // namespace Platform
