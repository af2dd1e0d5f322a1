// A physical drive's authentication and carrier versions, its solid-state
// wear as the controller reports it, its encryption state and the WRITE
// BUFFER download modes it accepts, from the identify-physical-drive record.
#pragma once

#include "operations/enclosures/drive_info/drive_visit.h"

namespace Operations {
namespace DriveInfo {

// Drive and carrier authentication statuses (the drive's code counts only
// behind an authenticating carrier) and the carrier's two versions.
void PublishAuthentication(DriveVisit& visit);

// The EXINFO wear attributes from wPowerOnHours, wPercentEnduranceUsed and
// the wear bits of wExtraDeviceFlags, when bit 10 says they are valid.
void PublishIdentifyWear(DriveVisit& visit);

// Removes the eight key-state attributes, then sets the TRUE ones an
// encrypted drive reports, the encrypted flag, the key name and the two
// data-key flags.
void PublishEncryption(DriveVisit& visit);

// Modes D, E, 7 and 5: set to TRUE when supported, removed when not.
void PublishWriteBufferModes(DriveVisit& visit);

} // namespace DriveInfo
} // namespace Operations
