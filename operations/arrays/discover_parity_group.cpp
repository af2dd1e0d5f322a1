/*
 * Sorts the data drives of a nested RAID logical drive into parity groups and publishes them below
 * it. ReadDrivePairing delivers each drive with its pairing value, whose meaning depends on the
 * level: for RAID 10 it is the partner drive, so Pairs builds groups of two, and for the other
 * accepted levels it identifies the group, so ByValue collects equal values. An unusable pairing
 * yields no groups and still returns success.
 */
#include "operations/arrays/discover_parity_group.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/arrays/drive_pairing.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverParityGroup;
}

// One group per mirror pair: a drive still in the copy and its partner,
// both then cleared.
Operations::DriveGroupLists Pairs(const Operations::DrivePairing& pairing) {
    Operations::DriveGroupLists groups;
    // Works on a copy of the same byte length, since the loop clears bits to mark drives as used
    // and the pairing itself is const.
    PhysicalDriveMap left(pairing.dataDrives.GetByteLength());
    static_cast<DriveMap&>(left) = pairing.dataDrives;
    unsigned char number = 0;
    for (std::size_t i = 0; i < pairing.drives.size(); ++i) {
        unsigned short drive = pairing.drives[i];
        // A cleared bit means the drive was already taken as a partner. Drives 0, 1, 2, 3 with
        // values 2, 3, 0, 1 give group 0 = 0, 2 and group 1 = 1, 3; drives 2 and 3 are then
        // skipped.
        if (!left.IsBitSet(drive)) {
            continue;
        }
        Common::list<unsigned short>& group = groups[number];
        group.PushBack(drive);
        group.PushBack(pairing.values[i]);
        left.ClearBit(drive);
        left.ClearBit(pairing.values[i]);
        // Advances only when a pair was made, so skipped drives leave no gaps in the numbering.
        ++number;
    }
    return groups;
}

// One group per pairing value's low byte.
Operations::DriveGroupLists ByValue(const Operations::DrivePairing& pairing) {
    Operations::DriveGroupLists groups;
    for (std::size_t i = 0; i < pairing.drives.size(); ++i) {
        // Values that differ only above the low byte share a group: 0x0002 and 0x0102 both go to
        // group 2.
        groups[static_cast<unsigned char>(pairing.values[i] & 0xFF)].PushBack(pairing.drives[i]);
    }
    return groups;
}

} // namespace

namespace Operations {

DiscoverParityGroup::DiscoverParityGroup() : Core::DeviceOperation(Row().passMask) {}

DiscoverParityGroup::~DiscoverParityGroup() = default;

std::string DiscoverParityGroup::GetName() const {
    return Row().name;
}

int32_t DiscoverParityGroup::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverParityGroup::visit(Schema::LogicalDrive& drive) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    DrivePairing pairing;
    if (!ReadDrivePairing(drive,
                          {ATTR_VALUE_RAID_10, ATTR_VALUE_RAID_50, ATTR_VALUE_RAID_60,
                           ATTR_VALUE_RAID_10ADM},
                          pairing)) {
        return result;
    }
    DriveGroupLists groups = drive.GetAttributeText(ATTR_NAME_RAID) == ATTR_VALUE_RAID_10
                                 ? Pairs(pairing)
                                 : ByValue(pairing);
    PublishDriveGroups<Schema::ParityGroup>(drive, groups);
    return result;
}

} // namespace Operations
