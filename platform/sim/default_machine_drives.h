// The drives of the default machine's array controller (see
// default_machine.h): a cage of box 0 holding drives 0-3 (0 and 1 the data
// drives of logical drive 0, 2 its spare, 3 a solid-state drive with no
// role), drives 4 (SATA) and 5 below the controller itself, and tape drive
// 40. The controller reports 256 physical drives, so every map is the
// extended one.
#pragma once

#include "platform/sim/bytes.h"
#include "platform/sim/scsi_target.h"
#include "platform/sim/addresses.h"

#include <string>

#include <vector>

namespace Platform {
namespace Sim {

struct DefaultMachine;

// The bus record with the extended bus map holding the drives.
Bytes WithBoxDrives(Bytes busRecord, const std::vector<unsigned>& drives);

// A drive of the CSMI adapter as a disk: page list (00h, 80h, 83h), its own
// NAA and serial, READ CAPACITY(10).
void MakeAdapterDisk(ScsiDevice& disk, const SasAddress& address, const std::string& serial);

// Adds the drives, their maps, logical drive 0 and the tape (after the
// controller and its boxes).
void AddDefaultControllerDrives(DefaultMachine& parts, Bytes& identify);

} // namespace Sim
} // namespace Platform
