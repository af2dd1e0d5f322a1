// A physical drive's status, what it offers for erasing itself, whether an
// erase runs, its support class (ATTR_NAME_DKV_SUPPORT) and the drive types
// that keep it out of RAID. The sanitize answers come from a Sanitize object
// built on the drive; these steps only publish them.
#pragma once

#include "operations/enclosures/drive_info/drive_visit.h"

class Sanitize;

namespace Operations {
namespace DriveInfo {

// Sanitize support and methods with their estimated times, or only
// ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_FALSE.
void PublishSanitizeSupport(DriveVisit& visit, Sanitize& sanitize);

// After a successful identify: the drive's own erase progress (only when the
// controller does not sanitize, and direct access is allowed), then the
// status rules in order, then the support codes that exclude RAID. Reads
// visit.totalBlocks; sets visit.eraseRunning.
void PublishEraseProgressAndStatus(DriveVisit& visit, Sanitize& sanitize);

// A configured drive (bDeviceFlags bit 0) with support code 0 whose blocks are
// not 512 bytes or that records shingled: unsupported for RAID.
void ApplyLastDriveTypeRule(DriveVisit& visit);

// After a failed identify: FAILED, or FAILED_DUE_TO_PSA for last failure
// reason 55.
void PublishFailureStatus(DriveVisit& visit);

} // namespace DriveInfo
} // namespace Operations
