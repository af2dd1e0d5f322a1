/*
 * Splits the data drives of a mirrored logical drive into the groups that mirror each other and
 * publishes them below it. ReadDrivePairing supplies two parallel lists, drives and values, where
 * the same index belongs together. For RAID 1 and 10 a value is the partner drive and TwoWay fills
 * two groups; for the ADM levels it is a stack number and ThreeWay fills three. If the pairing
 * cannot be read or does not fit, visit publishes nothing and returns success.
 */
#include "operations/arrays/discover_mirror_group.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/arrays/drive_pairing.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverMirrorGroup;
}

// Both the number of stacks and the first pairing value that is refused, so an accepted value is a
// valid stack index.
constexpr unsigned kThreeWayStacks = 96;

bool Contains(const Common::list<unsigned short>& list, unsigned short value) {
    for (unsigned short item : list) {
        if (item == value) {
            return true;
        }
    }
    return false;
}

// Groups 0 and 1: each data drive not yet a partner, and its partner.
Operations::DriveGroupLists TwoWay(const Operations::DrivePairing& pairing) {
    Operations::DriveGroupLists groups;
    Common::list<unsigned short>& first = groups[0];
    Common::list<unsigned short>& second = groups[1];
    for (std::size_t i = 0; i < pairing.drives.size(); ++i) {
        // A pair is listed from both sides, so its second half must be skipped. With drives 0, 1,
        // 2, 3 and values 2, 3, 0, 1, the first group gets 0 and 1, the second 2 and 3; drives 2
        // and 3 are then passed over.
        if (Contains(second, pairing.drives[i])) {
            continue;
        }
        first.PushBack(pairing.drives[i]);
        second.PushBack(pairing.values[i]);
    }
    return groups;
}

// Groups 0, 1 and 2, or none (false).
bool ThreeWay(const Operations::DrivePairing& pairing, Operations::DriveGroupLists& groups) {
    std::vector<std::deque<unsigned short>> stacks(kThreeWayStacks);
    std::size_t count = 0;
    for (std::size_t i = 0; i < pairing.drives.size(); ++i) {
        // This check has to precede the indexing below, which has no bounds check of its own.
        if (pairing.values[i] >= kThreeWayStacks) {
            return false;
        }
        stacks[pairing.values[i]].push_back(pairing.drives[i]);
        ++count;
    }
    if (count % 3 != 0) {
        return false;
    }
    Common::list<unsigned short>& zero = groups[0];
    Common::list<unsigned short>& one = groups[1];
    Common::list<unsigned short>& two = groups[2];
    // Stacks must be filled from 0 without gaps. Six drives with values 0, 1, 0, 1, 0, 1 give
    // stacks 0, 2, 4 and 1, 3, 5, hence group 2 = 0, 1, group 1 = 2, 3 and group 0 = 4, 5. With
    // values 0 and 5 instead, stack 1 is empty and the result is false. The second bound keeps the
    // index inside the vector when there are more than 288 drives.
    for (std::size_t s = 0; s < count / 3 && s < kThreeWayStacks; ++s) {
        if (stacks[s].size() < 3) {
            return false;
        }
        two.PushBack(stacks[s][0]);
        one.PushBack(stacks[s][1]);
        zero.PushBack(stacks[s][2]);
    }
    return true;
}

} // namespace

namespace Operations {

DiscoverMirrorGroup::DiscoverMirrorGroup() : Core::DeviceOperation(Row().passMask) {}

DiscoverMirrorGroup::~DiscoverMirrorGroup() = default;

std::string DiscoverMirrorGroup::GetName() const {
    return Row().name;
}

int32_t DiscoverMirrorGroup::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverMirrorGroup::visit(Schema::LogicalDrive& drive) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    DrivePairing pairing;
    if (!ReadDrivePairing(drive,
                          {ATTR_VALUE_RAID_1, ATTR_VALUE_RAID_10, ATTR_VALUE_RAID_1ADM,
                           ATTR_VALUE_RAID_10ADM},
                          pairing)) {
        return result;
    }
    std::string level = drive.GetAttributeText(ATTR_NAME_RAID);
    DriveGroupLists groups;
    if (level == ATTR_VALUE_RAID_1 || level == ATTR_VALUE_RAID_10) {
        groups = TwoWay(pairing);
    } else if (!ThreeWay(pairing, groups)) {
        // ThreeWay can fail after filling part of the lists, so they are dropped here and not
        // published.
        return result;
    }
    PublishDriveGroups<Schema::MirrorGroup>(drive, groups);
    return result;
}

} // namespace Operations
