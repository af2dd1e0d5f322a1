// A physical drive's identity, size and small capability attributes from its
// identify-physical-drive record, the minimum-good-firmware rule, and the
// boot-target mark.
#pragma once

#include "operations/enclosures/drive_info/drive_visit.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace DriveInfo {

// ATTR_NAME_DRIVE_UNIQUE_ID: bDeviceUniqueID as 32 hex digits; an all-zero
// id writes nothing.
void PublishDriveUniqueId(DriveVisit& visit);

// dwTotalBlocks; qwBIGTotalBlockCount instead when it reads 0xFFFFFFFF and
// the controller supports drives above 2 TiB.
std::uint64_t TotalBlockCount(const DriveVisit& visit);

// The rows after a successful identify, in order: sizes, marketing blocks,
// location hint, native block size, model, serial number, minimum good
// firmware, WWID, firmware, stamped, last failure, phy count, rotational
// speed, NCQ, multi-domain status, unsupported configuration member,
// temperatures, rapid parity initialisation, reserved information sector.
void PublishSizeAndIdentity(DriveVisit& visit);

// The minimum-good-firmware rule on trimmed texts: a firmware below the
// minimum (byte-wise) requires an update. Without a minimum, the one known
// drive model with old revisions takes its good revision.
struct FirmwareVerdict {
    bool requiresUpdate = false;
    std::string minimum; // empty: ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION not written
};
FirmwareVerdict MinimumGoodFirmware(const std::string& model, const std::string& firmware,
                                    const std::string& minimum);

// ATTR_NAME_BOOT_TARGET (TRUE only) when the drive's unique id is the
// controller's primary or secondary boot volume.
void PublishBootTarget(DriveVisit& visit);

// The model, old revisions and good revision of the special case.
struct FirmwareSpecialCase {
    const char* model;
    const char* oldRevisions[3];
    const char* goodRevision;
};
const FirmwareSpecialCase& MinimumFirmwareSpecialCase();

} // namespace DriveInfo
} // namespace Operations
