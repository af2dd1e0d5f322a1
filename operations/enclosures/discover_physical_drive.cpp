/*
 * Works out which physical drives belong to an array controller or drive cage, gives them a role
 * and publishes them. DiscoverDrives gathers bitmaps indexed by drive number from the controller's
 * replies and from the arrays already discovered, subtracts them from one another, and turns the
 * bits of each drive number into a role through DriveRole. Nothing is published until all the maps
 * are complete. A second pass then adds drives that the controller lists apart from its normal
 * disks. Arrays must have been discovered below the controller beforehand, or the members of those
 * without logical drives look unassigned.
 */
#include "operations/enclosures/discover_physical_drive.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/enclosures/drives/drive_placement.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"
#include "sysmod/transports/concrete_devices.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPhysicalDrive;
}

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// IDENTIFY_CONTROLLER offsets.
constexpr std::size_t kConfiguredLogicalDrives = 0, kExtendedLogicalUnitCount = 154,
                      kEnclosureCount = 160;
// LOGICAL_DRIVE_CONFIG offsets.
constexpr std::size_t kAssignedDrives = 10, kConfigurationFlags = 57;
// PHYSICAL_DRIVE_STATUS: the logical block size.
constexpr std::size_t kLogicalBlockSize = 2;

constexpr unsigned short kDriveKind = 0;

// The number is passed to the PhysicalDrive constructor, so the values must stay as they are.
// Their order is not the precedence, which DriveRole decides. RoleUnsupportedForRaid is given only
// by DiscoverUnsupportedDrives.
enum Role {
    RoleLogicalDriveData = 0,
    RoleLogicalDriveSpare = 1,
    RoleUnassigned = 2,
    RoleHbaMode = 3,
    RoleHbaModePending = 4,
    RoleArrayData = 5,
    RoleArraySpare = 6,
    RoleUnsupportedForRaid = 7,
};

// The named mode attribute decides when the controller has it; otherwise the HBA-mode flag does. A
// controller with neither mode attribute therefore gets the same answer for the current and the
// pending mode.
bool ModeIs(const Core::Device& controller, const char* name, const char* value) {
    if (controller.HasAttribute(name)) {
        return controller.AttributeEquals(name, value);
    }
    return controller.AttributeEquals(ATTR_NAME_HBA_MODE_ENABLED, ATTR_VALUE_HBA_MODE_ENABLED_TRUE);
}

std::string ControllerNode(const Common::shared_ptr<Core::Device>& controller) {
    // A null controller or one that is not a SCSI device gives an empty node text.
    auto* scsi = dynamic_cast<Interface::SysMod::ConcreteSCSIDevice*>(controller.get());
    return scsi != nullptr ? scsi->GetNodeAddress() : std::string();
}

} // namespace

namespace Operations {

DiscoverPhysicalDrive::DiscoverPhysicalDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverPhysicalDrive::~DiscoverPhysicalDrive() = default;

std::string DiscoverPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::ArrayController& device) {
    return DiscoverDrives(device, device);
}

Core::OperationReturn DiscoverPhysicalDrive::visit(Schema::DriveCage& device) {
    return DiscoverDrives(device, device);
}

// The first match wins, so the order of the tests is the rule when a drive is in several maps: a
// drive in both arrayData and logicalSpare is array data. Data comes before spare, and any
// assignment before the HBA modes. The activeSpare bit has no say here; it only sets an attribute
// later.
int DiscoverPhysicalDrive::DriveRole(const DriveMaps& maps, bool hbaMode, bool hbaModePending) {
    if (maps.arrayData) {
        return RoleArrayData;
    }
    if (maps.logicalData || maps.transient) {
        return RoleLogicalDriveData;
    }
    if (maps.arraySpare) {
        return RoleArraySpare;
    }
    if (maps.logicalSpare) {
        return RoleLogicalDriveSpare;
    }
    if (!maps.unassigned) {
        // No role: the number has no drive, or one that is not a disk. The caller passes over it.
        return -1;
    }
    if (hbaMode) {
        return RoleHbaMode;
    }
    // The current mode was tested first, so a pending HBA mode shows only while the controller is
    // not yet in that mode.
    return hbaModePending ? RoleHbaModePending : RoleUnassigned;
}

// Merges the drive maps of all configured logical drives into the caller's maps. A failed command
// is left in result, and the maps are then incomplete and must not be used.
void DiscoverPhysicalDrive::CollectLogicalDriveMaps(BMICDevice& transport,
                                                    const unsigned char* identify,
                                                    std::size_t identifySize,
                                                    DriveMap& logicalData, DriveMap& transient,
                                                    DriveMap& logicalSpare, DriveMap& activeSpare,
                                                    Core::OperationReturn& result) {
    unsigned configured = ReplyValue<unsigned char>(identify, identifySize, kConfiguredLogicalDrives);
    // A one byte count of 255 means that the real count is in the 16 bit field: 255 there and 300
    // in the wider field gives 300.
    if (configured == 255) {
        configured = ReplyValue<std::uint16_t>(identify, identifySize, kExtendedLogicalUnitCount);
    }
    const unsigned maximum = transport.GetMaxLogicalDrives();
    unsigned seen = 0;
    // Logical drive numbers may have gaps, so the loop counts the drives it finds instead of
    // trusting the number. With two configured drives at 0 and 5 it ends after number 5. The
    // maximum bounds the search if fewer turn up than announced.
    for (unsigned number = 0; result.IsSuccess() && number < maximum && seen < configured;
         ++number) {
        const Platform::WORD drive = static_cast<Platform::WORD>(number);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(drive);
        SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(drive);
        if (!ExecuteAndRecordCommand(config, transport, result) ||
            !ExecuteAndRecordCommand(status, transport, result) || !result.IsSuccess()) {
            // A failed result ends the loop through its condition, so no break is needed.
            continue;
        }
        const unsigned char* reply = config.Bytes();
        const std::size_t size = static_cast<std::size_t>(config.GetBuffer().ByteSize());
        // No assigned drives means that the number is unused. It must not raise seen, or the
        // search would stop before the last real drive.
        if (ReplyValue<std::uint16_t>(reply, size, kAssignedDrives) == 0) {
            continue;
        }
        DrivePlacement::OrInto(logicalData, DriveAssignmentMap(transport, config.GetBuffer()));
        DrivePlacement::OrInto(logicalSpare, SpareAssignmentMap(transport, config.GetBuffer()));
        DrivePlacement::OrInto(activeSpare, ActiveSpareMap(transport, status.GetBuffer()));
        // With this flag set, the drives of the original configuration are collected as well. They
        // go into a map of their own, because DiscoverDrives later keeps only those that have no
        // other assignment.
        if ((ReplyValue<unsigned char>(reply, size, kConfigurationFlags) & 0x02) != 0) {
            SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> original(drive);
            if (ExecuteAndRecordCommand(original, transport, result) && result.IsSuccess() &&
                ReplyValue<std::uint16_t>(original.Bytes(),
                                          static_cast<std::size_t>(original.GetBuffer().ByteSize()),
                                          kAssignedDrives) != 0) {
                DrivePlacement::OrInto(transient, DriveAssignmentMap(transport, original.GetBuffer()));
            }
        }
        ++seen;
    }
}

// Runs in a fixed order: identify, cage map, array maps, logical drive maps, subtraction,
// publishing. The subtraction needs every other map finished first.
Core::OperationReturn DiscoverPhysicalDrive::DiscoverDrives(Core::Device& device,
                                                            BMICDevice& transport) {
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify;
    if (!ExecuteAndRecordCommand(identify, transport, result) || !result.IsSuccess()) {
        return result;
    }
    const unsigned char* identifyBytes = identify.Bytes();
    const std::size_t identifySize = static_cast<std::size_t>(identify.GetBuffer().ByteSize());

    PhysicalDriveMap cageMap(transport);
    // A cage supplies its own map; a controller collects the maps of its boxes, as many as the
    // identify reply counts. The result is later handed to DrivePlacement::Takes to decide which
    // drives belong to this device.
    if (device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE)) {
        auto* cage = dynamic_cast<Schema::DriveCage*>(&device);
        if (cage != nullptr) {
            DrivePlacement::OrInto(cageMap, cage->GetDriveMap());
        }
    } else {
        DrivePlacement::CollectBoxMaps(
            transport, ReplyValue<unsigned char>(identifyBytes, identifySize, kEnclosureCount),
            cageMap);
    }

    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device.GetSharedThis());
    PhysicalDriveMap arrayData(transport), arraySpare(transport);
    if (controller) {
        Core::DeviceFinder finder(controller);
        finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY));
        Core::DeviceFinder::DeviceList arrays;
        finder.FindAll(arrays, Core::DeviceFinder::SEARCH_DOWN);
        for (auto it = arrays.Begin(); it != arrays.End(); ++it) {
            auto* array = dynamic_cast<Schema::Array*>(it->get());
            // Only arrays without logical drives matter here. The drives of the others are already
            // covered by the logical drive maps.
            if (array == nullptr || array->GetLogicalDriveMap().CountSetBits() != 0) {
                continue;
            }
            DrivePlacement::OrInto(arrayData, array->GetDataDriveMap());
            DrivePlacement::OrInto(arraySpare, array->GetSpareDriveMap());
        }
    }

    PhysicalDriveMap logicalData(transport), transient(transport), logicalSpare(transport),
        activeSpare(transport);
    CollectLogicalDriveMaps(transport, identifyBytes, identifySize, logicalData, transient,
                            logicalSpare, activeSpare, result);
    // Stopping here matters: with partial maps, a drive in use by a logical drive not yet read
    // would be published as unassigned.
    if (!result.IsSuccess()) {
        return result;
    }

    // Present drives, less those that are not disks, less those in use. With drives 0 to 3
    // present, 3 not a disk, 0 holding data and 1 a spare, only 2 remains. Transient drives are
    // not removed, which does no harm because DriveRole tests the transient bit first.
    PhysicalDriveMap unassigned(transport);
    DrivePlacement::OrInto(unassigned, DrivePresentMap(transport, identify.GetBuffer()));
    DrivePlacement::RemoveFrom(unassigned, NonDiskMap(transport, identify.GetBuffer()));
    for (const DriveMap* taken : {static_cast<const DriveMap*>(&logicalData),
                                  static_cast<const DriveMap*>(&arrayData),
                                  static_cast<const DriveMap*>(&logicalSpare),
                                  static_cast<const DriveMap*>(&arraySpare)}) {
        DrivePlacement::RemoveFrom(unassigned, *taken);
    }
    // Keeps only drives known from an original configuration alone. Active spares are removed too,
    // so a spare that has stepped in keeps its spare role and is not reported as a data drive.
    for (const DriveMap* taken : {static_cast<const DriveMap*>(&logicalData),
                                  static_cast<const DriveMap*>(&arrayData),
                                  static_cast<const DriveMap*>(&logicalSpare),
                                  static_cast<const DriveMap*>(&arraySpare),
                                  static_cast<const DriveMap*>(&activeSpare)}) {
        DrivePlacement::RemoveFrom(transient, *taken);
    }

    const std::string controllerNode = ControllerNode(controller);
    Interface::SysMod::ControllerDeviceMap deviceMap(controllerNode);
    const bool hbaMode =
        controller && ModeIs(*controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA);
    const bool hbaPending = controller && ModeIs(*controller, ATTR_NAME_PENDING_CONTROLLER_MODE,
                                                 ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA);

    // The maps are all built from the same transport, so the size of one serves for all.
    const std::uint64_t bits = logicalData.BitCount();
    for (std::uint64_t n = 0; n < bits; ++n) {
        DriveMaps maps;
        maps.logicalData = logicalData.IsBitSet(n);
        maps.arrayData = arrayData.IsBitSet(n);
        maps.transient = transient.IsBitSet(n);
        maps.logicalSpare = logicalSpare.IsBitSet(n);
        maps.arraySpare = arraySpare.IsBitSet(n);
        maps.activeSpare = activeSpare.IsBitSet(n);
        maps.unassigned = unassigned.IsBitSet(n);
        const int role = DriveRole(maps, hbaMode, hbaPending);
        // A drive needs both a role and the consent of Takes for this parent.
        if (role < 0 || !DrivePlacement::Takes(device, cageMap, n)) {
            continue;
        }
        const unsigned short number = static_cast<unsigned short>(n);
        std::string node = deviceMap.NodeForKey(number);
        // The lookup by drive number comes first, then a search below the controller's node. If
        // both find nothing, the drive is still published with an empty node.
        if (node.empty()) {
            node = deviceMap.FindDevice(controllerNode, number, kDriveKind);
        }
        Common::shared_ptr<Core::Device> drive(
            new Schema::PhysicalDrive(node, number, static_cast<std::uint32_t>(role)));
        // Logical data was subtracted from the transient map, so this marks only drives that got
        // the data role through the transient bit.
        if (role == RoleLogicalDriveData && maps.transient) {
            drive->SetAttribute(
                Attribute(ATTR_NAME_TRANSIENT_DATA_DRIVE, ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE));
        }
        // Spares get an explicit true or false; drives in other roles do not have the attribute at
        // all.
        if (role == RoleLogicalDriveSpare || role == RoleArraySpare) {
            drive->SetAttribute(Attribute(ATTR_NAME_IS_ACTIVE_SPARE,
                                          maps.activeSpare ? ATTR_VALUE_IS_ACTIVE_SPARE_TRUE
                                                           : ATTR_VALUE_IS_ACTIVE_SPARE_FALSE));
        }
        Core::DevicePublisher::Publish(device, drive);
    }
    // Comes last, and its result becomes the result of the whole visit.
    return DiscoverUnsupportedDrives(controller, device, transport, cageMap);
}

// Offers the devices of the two accepted types to the callback, which publishes those with a
// usable block size. The same cage map as in the main pass keeps both passes to the same parent.
Core::OperationReturn DiscoverPhysicalDrive::DiscoverUnsupportedDrives(
    Common::shared_ptr<Core::Device> controller, Core::Device& device, BMICDevice& transport,
    const DriveMap& cageMap) {
    Core::OperationReturn result;
    DrivePlacement::ForEachNonDiskDevice(
        ControllerNode(controller), device, cageMap, transport,
        [](int type) { return type == 0x00 || type == 0x14; },
        [&](const std::string& node, Platform::WORD number, DrivePlacement::SpecialInquiry&) {
            // Kept local on purpose of scope: a device that cannot be identified does not fail the
            // discovery, as this result is not merged into the returned one.
            Core::OperationReturn identifyResult;
            PhysicalDriveRecord record;
            IdentifyPhysicalDrive(identifyResult, controller, transport, number, record);
            // The logical block size alone decides: 512 or 4096 lets the drive through, while zero
            // leaves it out.
            if (ReplyValue<std::uint16_t>(record.Bytes(),
                                          static_cast<std::size_t>(record.ByteSize()),
                                          kLogicalBlockSize) == 0) {
                return;
            }
            Common::shared_ptr<Core::Device> drive(
                new Schema::PhysicalDrive(node, number, RoleUnsupportedForRaid));
            Core::DevicePublisher::Publish(device, drive);
        });
    return result;
}

} // namespace Operations
