/*
 * Gives each data drive of the array above a logical drive its 16-bit entry from the controller's
 * pairing table, and publishes finished groupings as devices. ReadDrivePairing checks the RAID
 * level, finds the array, sends the command and fills two parallel vectors, which ValueOf later
 * searches. A false return can come after the vectors are partly filled, so their content counts
 * only after true.
 */
#include "operations/arrays/drive_pairing.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_publisher.h"
#include "dictionary/received_record.h"
#include "foundation/pair.h"
#include "schema/logical/logical_devices.h"

#include <algorithm>

namespace Operations {

namespace {

constexpr unsigned kPairingEntries = 256;

Schema::Array* ArrayAbove(Schema::LogicalDrive& drive, Common::shared_ptr<Core::Device>& holder) {
    Common::shared_ptr<Core::Device> self = drive.GetSharedThis();
    if (!self) {
        return nullptr;
    }
    Core::DeviceFinder finder(self);
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_TYPE,
                                                                        ATTR_VALUE_TYPE_ARRAY));
    // The returned raw pointer borrows from holder, so the caller must keep holder for as long as
    // it uses the array. It is null when the device found is not an Array.
    holder = finder.FindFirst(Core::DeviceFinder::SEARCH_UP);
    return dynamic_cast<Schema::Array*>(holder.get());
}

} // namespace

std::uint16_t DrivePairing::ValueOf(unsigned short drive) const {
    // The binary search needs drives in ascending order, which ReadDrivePairing ensures by walking
    // the map's bits upward.
    auto found = std::lower_bound(drives.begin(), drives.end(), drive);
    if (found == drives.end() || *found != drive) {
        return 0;
    }
    return values[static_cast<std::size_t>(found - drives.begin())];
}

bool ReadDrivePairing(Schema::LogicalDrive& drive, const std::vector<std::string>& levels,
                      DrivePairing& pairing) {
    if (!drive.HasAttribute(ATTR_NAME_RAID) ||
        std::find(levels.begin(), levels.end(), drive.GetAttributeText(ATTR_NAME_RAID)) ==
            levels.end()) {
        return false;
    }
    Common::shared_ptr<Core::Device> holder;
    Schema::Array* array = ArrayAbove(drive, holder);
    if (array == nullptr) {
        return false;
    }
    SenseLogicalDriveCommand<MirrorDrivePairInfoTrait> command(drive.GetDriveNumber());
    if (!SendBmicCommand(command, drive)) {
        return false;
    }
    const unsigned char* reply = command.GetBuffer().Bytes();
    const std::size_t received = static_cast<std::size_t>(command.GetBuffer().ByteSize());

    static_cast<DriveMap&>(pairing.dataDrives) = array->GetDataDriveMap();
    pairing.drives.clear();
    pairing.values.clear();
    for (std::uint64_t i = 0; i < pairing.dataDrives.BitCount(); ++i) {
        if (!pairing.dataDrives.IsBitSet(i)) {
            continue;
        }
        std::uint16_t value = 0;
        // Drive i's entry starts at byte 2 * i, so drive 5 reads bytes 10 and 11. One entry that
        // can't be read fails the whole pairing.
        if (i >= kPairingEntries ||
            !Dictionary::ReadReceivedBytes(reply, received, static_cast<std::size_t>(2 * i),
                                           sizeof(value), &value)) {
            return false;
        }
        pairing.drives.push_back(static_cast<unsigned short>(i));
        pairing.values.push_back(value);
    }
    return true;
}

template <class Group>
void PublishDriveGroups(Core::Device& parent, const DriveGroupLists& groups) {
    for (auto it = groups.Begin(); it != groups.End(); ++it) {
        Core::DevicePublisher::Publish(parent,
                                       Common::shared_ptr<Core::Device>(new Group(it->first, it->second)));
    }
}

// The template body lives in this file, so a new group type needs its own instantiation here to
// link.
template void PublishDriveGroups<Schema::MirrorGroup>(Core::Device&, const DriveGroupLists&);
template void PublishDriveGroups<Schema::ParityGroup>(Core::Device&, const DriveGroupLists&);

} // namespace Operations
