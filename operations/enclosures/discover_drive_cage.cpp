/*
 * Turns each selector pair of a storage enclosure into a published drive cage. The visit senses
 * the bus parameters for one pair at a time, builds the cage from that reply alone, and hangs it
 * under the enclosure. No state is carried from one pair to the next.
 */
#include "operations/enclosures/discover_drive_cage.h"

#include "core/constants/attribute_values.h"
#include "bmic/bmic_command.h"
#include "bmic/command_traits.h"
#include "bmic/drive_map.h"
#include "core/constants/attribute_names.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/enclosures/drives/drive_placement.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"

namespace {

// The pass mask, name and kind are read from this one table row, so they cannot drift apart.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverDriveCage;
}

// SENSE_BUS_PARAMETERS offsets.
constexpr std::size_t kVendor = 8, kProduct = 16, kRevision = 32, kPhysicalPort = 214,
                      kBayCount = 266;

} // namespace

namespace Operations {

DiscoverDriveCage::DiscoverDriveCage() : Core::DeviceOperation(Row().passMask) {}

DiscoverDriveCage::~DiscoverDriveCage() = default;

std::string DiscoverDriveCage::GetName() const {
    return Row().name;
}

int32_t DiscoverDriveCage::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverDriveCage::visit(Schema::StorageEnclosure& enclosure) {
    using DrivePlacement::SetText;
    const Common::list<Schema::StorageEnclosure::SelectorPair> pairs = enclosure.GetSelectorPairs();
    for (auto it = pairs.Begin(); it != pairs.End(); ++it) {
        const unsigned char boxIndex = it->first;
        const unsigned char highByte = it->second;
        // The high byte fills the upper eight bits of the parameter: high byte 1 with box index 2
        // gives 258 (0x0102).
        SenseControllerCommand<SenseBusParametersTrait> bus(static_cast<Platform::DWORD>(highByte) *
                                                                256u +
                                                            boxIndex);
        if (!SendBmicCommand(bus, enclosure)) {
            // Skips only this pair; the remaining pairs are still sensed.
            continue;
        }
        const unsigned char* reply = bus.Bytes();
        const std::size_t size = static_cast<std::size_t>(bus.GetBuffer().ByteSize());
        PhysicalDriveMap drives(enclosure);
        // The merge has to come before the cage is built, since the map is handed to its
        // constructor.
        DrivePlacement::OrInto(drives, BusMap(enclosure, bus.GetBuffer()));
        // The shared pointer owns the cage from the start, so it is freed if it is never
        // published.
        Common::shared_ptr<Core::Device> cage(new Schema::DriveCage(
            boxIndex, highByte, ReplyText(reply, size, kPhysicalPort, 2), drives));
        SetText(*cage, ATTR_NAME_PRODUCT_ID, ReplyText(reply, size, kProduct, 16));
        SetText(*cage, ATTR_NAME_VENDOR_ID, ReplyText(reply, size, kVendor, 8));
        SetText(*cage, ATTR_NAME_FIRMWARE_REVISION, ReplyText(reply, size, kRevision, 4));
        SetText(*cage, ATTR_NAME_DRIVE_BAYS,
                Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kBayCount)));
        SetText(*cage, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        // Published last, so that a cage which is found again passes on a full set of new
        // attributes to the node already there.
        Core::DevicePublisher::Publish(enclosure, cage);
    }
    return Core::OperationReturn();
}

} // namespace Operations
