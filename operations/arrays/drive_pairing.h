// What the mirror- and parity-group discovery of a logical drive share: the
// RAID-level gate, the data drives of the array above it, and the
// controller's mirror-pairing table for it (opcode 0x5D, logical-drive send
// form, through the logical drive's forwarding transport).
//
// The pairing table holds one 16-bit entry for each of the physical drives
// 0 to 255, and only as far as the reply holds it. A data drive numbered 256
// or more, or one whose entry the reply does not hold, has no pairing value:
// the logical drive then gets no group at all (a grouping that left drives
// out would misstate the layout). Failures are quiet: no group, success.
#pragma once

#include "bmic/drive_map.h"
#include "foundation/list.h"
#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Core {
class Device;
}
namespace Schema {
class LogicalDrive;
}

namespace Operations {

typedef Common::map<unsigned char, Common::list<unsigned short>> DriveGroupLists;

struct DrivePairing {
    // The array's data-drive map, as it holds it.
    PhysicalDriveMap dataDrives{16};
    // Ascending data-drive numbers, and the pairing value of each.
    std::vector<unsigned short> drives;
    std::vector<std::uint16_t> values;

    // The pairing value of a data drive (0 for a drive not listed).
    std::uint16_t ValueOf(unsigned short drive) const;
};

// True when the logical drive's ATTR_NAME_RAID is one of the levels, its
// array was found, the pairing table was read and every data drive has a
// pairing value.
bool ReadDrivePairing(Schema::LogicalDrive& drive, const std::vector<std::string>& levels,
                      DrivePairing& pairing);

// Publishes a group per entry, in ascending number.
template <class Group>
void PublishDriveGroups(Core::Device& parent, const DriveGroupLists& groups);

} // namespace Operations
