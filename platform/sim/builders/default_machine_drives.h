// The drives of the default machine's array controller (see
// default_machine.h), each a SCSI target at its device number with its
// identify record and special inquiry:
//
//   drives 0-4  SAS disks in box 1's cage (bays 1-5): 0-3 the data drives
//               of logical drive 0, 4 its spare
//   drive 8     a SAS solid-state drive in the same cage (bay 6), no role
//   drives 5, 6 SAS disks below the controller itself (box 3, bays 1-2):
//               the data drives of logical drive 1
//   drive 7     a SATA disk below the controller (box 3, bay 3), no role
//   tape 40     below the controller (box 3, bay 8)
//
// The controller reports 256 physical drives, so every map is the extended
// one. The logical drives are default_machine_arrays.h's.
#pragma once

#include "platform/sim/addresses.h"
#include "platform/sim/bytes.h"
#include "platform/sim/scsi_target.h"

#include <string>
#include <vector>

namespace Platform {
namespace Sim {

struct DefaultMachine;

// The drives box 0's cage holds. A function, not a namespace-scope vector: the
// default machine may be built while the library is being loaded, before such
// a vector of another file would be filled in.
const std::vector<unsigned>& DefaultCageDrives();

// The bus record with the extended bus map holding the drives.
Bytes WithBoxDrives(Bytes busRecord, const std::vector<unsigned>& drives);

// Adds the drives and the tape, and their presence maps to `identify` (after
// the controller and its boxes); `copy` keeps their WWIDs apart.
void AddDefaultControllerDrives(DefaultMachine& parts, Bytes& identify, unsigned copy);

} // namespace Sim
} // namespace Platform
