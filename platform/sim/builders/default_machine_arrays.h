// The logical drives of the default machine's array controller:
//
//   logical drive 0  RAID 5 on drives 0-3 with drive 4 its spare (array A)
//   logical drive 1  RAID 1 on drives 5 and 6, paired 5-6 (array B)
//
// each in the controller's logical report and each an OS disk below the
// controller (disk 1: MBR, one partition mounted at "C:\"; disk 2: GPT, its
// reserved partition and one data partition, not mounted). The drive
// numbers lie apart from the controller's enclosure processors (16-19) and
// expander (32).
#pragma once

#include "platform/sim/builders/default_machine.h"

namespace Platform {
namespace Sim {

// Identify byte 0 (the configured count) is set by the caller.
constexpr uint8_t kDefaultLogicalDriveCount = 2;

void AddDefaultLogicalDrives(DefaultMachine& parts);

} // namespace Sim
} // namespace Platform
