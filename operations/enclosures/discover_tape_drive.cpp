/*
 * Finds tape-class devices behind an array controller or drive cage and publishes each as a child
 * device with its identity, location and path state. Both visit overloads end in DiscoverTapes,
 * which identifies the controller, gathers the drive numbers belonging to the visited device, and
 * hands them to a walk over the non-disk devices. For each match the callback combines two
 * sources: the special inquiry gives the identity and mode texts, the drive's own identify record
 * gives the port, box, bay, paths and WWID. The controller identify has to succeed first, because
 * the choice of drive numbers reads its reply.
 */
#include "operations/enclosures/discover_tape_drive.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_map.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "foundation/map.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/enclosures/drives/drive_placement.h"
#include "operations/enclosures/identify_port.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"
#include "sysmod/transports/concrete_devices.h"

namespace {

// The constructor, GetName and GetKind all read this one table row, so the pass mask, name and
// kind cannot drift apart.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverTapeDrive;
}

typedef Common::pair<std::string, Core::AttributeValue> Attribute;
using Operations::ReplyText;
using Operations::ReplyValue;

// IDENTIFY_CONTROLLER offsets.
constexpr std::size_t kDrivesPerBus = 53, kEnclosureCount = 160;
// PASS_THROUGH_SPECIAL_INQUIRY offsets.
constexpr std::size_t kPeripheral = 14, kVendor = 22, kProduct = 30, kRevision = 46,
                      kVendorSpecific2 = 58, kSerial = 284,
                      kVendorPageVendor = 554, kVendorPageProduct = 562,
                      kVendorPageRevision = 578;
// PHYSICAL_DRIVE_STATUS offsets.
constexpr std::size_t kPhysicalBox = 114, kPhysicalBay = 115, kWwid = 142,
                      kPathPresentMap = 1736, kPathFailureMap = 1737, kActivePath = 1738,
                      kMultiPathPort = 1739, kMultiPathBox = 1755;
// One path per bit of the one-byte path maps. The same count bounds the reply arrays: eight
// two-byte ports starting at 1739 end exactly where the box bytes start, at 1755.
constexpr unsigned kPaths = 8;

// 0xFF marks a position the record does not know; the caller supplies the wording because boxes
// and bays use different constants.
std::string BoxText(unsigned char value, const char* unknown) {
    return value == 0xFF ? std::string(unknown) : Common::FormatByteDecimal(value);
}

// Support is decided first, from the vendor and the vendor-specific text; only then does the
// device type tell enabled from disabled. The vendor is compared over its full eight characters,
// so the trailing blanks in the literals are significant.
std::string BootMode(const unsigned char* inquiry, std::size_t size) {
    const std::string vendor = ReplyText(inquiry, size, kVendor, 8);
    const std::string special = ReplyText(inquiry, size, kVendorSpecific2, 12);
    if ((vendor != "VELMAR  " && vendor != "QZ      ") || special.compare(0, 3, "DR-") != 0) {
        return ATTR_VALUE_PYRN_MODE_NOT_SUPPORTED;
    }
    // The low five bits of this byte are the SCSI peripheral device type. The upper three are the
    // qualifier and must be masked off: 0x25 also reads as type 5.
    if ((ReplyValue<unsigned char>(inquiry, size, kPeripheral) & 0x1F) == 5) {
        return ATTR_VALUE_PYRN_MODE_SUPPORTED_ENABLED;
    }
    return ATTR_VALUE_PYRN_MODE_SUPPORTED_DISABLED;
}

// The location and paths of the tape from its identify record.
void SetPlacement(Core::Device& tape, const Core::Device* controller, const unsigned char* record,
                  std::size_t size) {
    using Operations::DrivePlacement::SetText;
    // Without a controller the short port names are used and, further down, the path list is left
    // out; the remaining placement is still set.
    const bool longNames =
        controller != nullptr && controller->IsAttributeTrue(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    SetText(tape, ATTR_NAME_PORT, Operations::IdentifyPortText(record, size, longNames));
    const unsigned char bay = ReplyValue<unsigned char>(record, size, kPhysicalBay);
    SetText(tape, ATTR_NAME_BOX,
            BoxText(ReplyValue<unsigned char>(record, size, kPhysicalBox), ATTR_VALUE_BOX_UNKNOWN));
    SetText(tape, ATTR_NAME_BAY, BoxText(bay, ATTR_VALUE_BAY_UNKNOWN));
    const unsigned present = ReplyValue<unsigned char>(record, size, kPathPresentMap);
    const unsigned failed = ReplyValue<unsigned char>(record, size, kPathFailureMap);
    // The path list is built only for a controller that reports multi-path support. A path is
    // listed when it is present or failed: present 0x01 with failed 0x02 gives two entries, path 0
    // as OK and path 1 as a path failure.
    if (controller != nullptr &&
        controller->AttributeEquals(ATTR_NAME_MULTI_PATH_SUPPORTED,
                                    ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE)) {
        const unsigned active = ReplyValue<unsigned char>(record, size, kActivePath);
        Common::list<Core::AttributeValue> paths;
        for (unsigned i = 0; i < kPaths; ++i) {
            const unsigned bit = 1u << i;
            if (((present | failed) & bit) == 0) {
                continue;
            }
            Common::map<std::string, Core::AttributeValue> entry;
            entry[ATTR_NAME_PORT] = Core::AttributeValue(ReplyText(record, size, kMultiPathPort + 2u * i, 2));
            // Ports take two bytes per path and boxes one, hence the different strides: path 3 has
            // its port at 1745 and its box at 1758.
            entry[ATTR_NAME_BOX] = Core::AttributeValue(
                Common::FormatByteDecimal(ReplyValue<unsigned char>(record, size, kMultiPathBox + i)));
            // The record carries a single bay, so each path entry repeats it.
            entry[ATTR_NAME_BAY] = Core::AttributeValue(Common::FormatByteDecimal(bay));
            entry[ATTR_NAME_MULTI_DOMAIN_STATUS] = Core::AttributeValue(
                (failed & bit) != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                    : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
            entry[ATTR_NAME_IS_PATH_ACTIVE] = Core::AttributeValue(
                active == i ? ATTR_VALUE_IS_PATH_ACTIVE_TRUE : ATTR_VALUE_IS_PATH_ACTIVE_FALSE);
            paths.PushBack(Core::AttributeValue(entry));
        }
        tape.SetAttributeIfNotEmpty(Attribute(ATTR_NAME_MULTI_DOMAIN_PATHS, Core::AttributeValue(paths)),
                                    false);
    }
    SetText(tape, ATTR_NAME_WWID, Operations::ReplyHex(record, size, kWwid, 8));
}

} // namespace

namespace Operations {

DiscoverTapeDrive::DiscoverTapeDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverTapeDrive::~DiscoverTapeDrive() = default;

std::string DiscoverTapeDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverTapeDrive::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
}

Core::FilterReturn DiscoverTapeDriveFilter::apply(Common::shared_ptr<Core::Device>) {
    return Core::FilterReturn();
}

// The visited object is passed twice because it plays two roles: the parent for published tapes
// and the transport that carries the commands.
Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController& device) {
    return DiscoverTapes(device, device);
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::DriveCage& device) {
    return DiscoverTapes(device, device);
}

// The returned result reflects the controller identify alone; what happens to a single drive later
// does not change it.
Core::OperationReturn DiscoverTapeDrive::DiscoverTapes(Core::Device& device, BMICDevice& transport) {
    using DrivePlacement::SetText;
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device.GetSharedThis());
    SenseControllerCommand<IdentifyControllerTrait> identify;
    if (!ExecuteAndRecordCommand(identify, transport, result) || !result.IsSuccess()) {
        return result;
    }
    // This pointer refers to the buffer owned by identify, so identify has to stay in scope while
    // the bytes are read.
    const unsigned char* identifyBytes = identify.Bytes();
    const std::size_t identifySize = static_cast<std::size_t>(identify.GetBuffer().ByteSize());

    PhysicalDriveMap placement(transport);
    const bool isCage = device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE);
    // A controller collects the maps of its boxes, using the enclosure count from the identify
    // reply. A cage is limited to its own drive numbers, so that a tape is published below the
    // cage holding it.
    if (!isCage) {
        DrivePlacement::CollectBoxMaps(
            transport, ReplyValue<unsigned char>(identifyBytes, identifySize, kEnclosureCount),
            placement);
    } else if (auto* cage = dynamic_cast<Schema::DriveCage*>(&device)) {
        const unsigned drivesPerBus = ReplyValue<unsigned char>(identifyBytes, identifySize, kDrivesPerBus);
        if (drivesPerBus == 0) {
            // With no drives-per-bus value there is nothing to compute a number range from, so the
            // cage's stored drive map is used instead.
            DrivePlacement::OrInto(placement, cage->GetDriveMap());
        } else {
            // Computes the first of sixteen consecutive drive numbers. With drivesPerBus 0x20,
            // first id 1 and second id 1 this is (2 * 1 + 1) << 4 = 48, so bits 48 to 63 are set.
            // The mask keeps the start at 240 or below, and the last number therefore at 255 or
            // below.
            const unsigned first =
                (((drivesPerBus >> 4) * cage->GetFirstIdByte() + cage->GetSecondIdByte()) << 4) & 0xFF;
            for (unsigned i = 0; i < 16; ++i) {
                placement.SetBit(first + i);
            }
        }
    }

    // The cast yields null for a missing controller as well as for one of another kind; both cases
    // pass an empty node address.
    auto* scsi = dynamic_cast<Interface::SysMod::ConcreteSCSIDevice*>(controller.get());
    // The type predicate admits SCSI types 1 (tape), 4 (write-once) and 7 (optical). The second
    // callback captures locals by reference, so it must not be kept beyond this call.
    DrivePlacement::ForEachNonDiskDevice(
        scsi != nullptr ? scsi->GetNodeAddress() : std::string(), device, placement, transport,
        [](int type) { return type == 1 || type == 4 || type == 7; },
        [&](const std::string& node, Platform::WORD number,
            DrivePlacement::SpecialInquiry& inquiry) {
            const unsigned char* reply = inquiry.Bytes();
            const std::size_t size = static_cast<std::size_t>(inquiry.GetBuffer().ByteSize());
            // A separate result for each drive keeps a failed drive identify out of the value
            // returned to the caller, and the tape is still published from its inquiry data.
            Core::OperationReturn identifyResult;
            PhysicalDriveRecord record;
            IdentifyPhysicalDrive(identifyResult, controller, transport, number, record);

            Common::shared_ptr<Core::Device> tape(new Schema::TapeDrive(node, number));
            if (identifyResult.IsSuccess()) {
                SetPlacement(*tape, controller.get(), record.Bytes(),
                             static_cast<std::size_t>(record.ByteSize()));
            } else {
                SetText(*tape, ATTR_NAME_BOX, ATTR_VALUE_BOX_UNKNOWN);
                SetText(*tape, ATTR_NAME_BAY, ATTR_VALUE_BAY_UNKNOWN);
            }
            SetText(*tape, ATTR_NAME_PRODUCT_ID, ReplyText(reply, size, kProduct, 16));
            SetText(*tape, ATTR_NAME_VENDOR_ID, ReplyText(reply, size, kVendor, 8));
            SetText(*tape, ATTR_NAME_REVISION_LEVEL, ReplyText(reply, size, kRevision, 4));
            SetText(*tape, ATTR_NAME_VELMAR_PRODUCT_ID, ReplyText(reply, size, kVendorPageProduct, 16));
            SetText(*tape, ATTR_NAME_VELMAR_VENDOR_ID, ReplyText(reply, size, kVendorPageVendor, 8));
            SetText(*tape, ATTR_NAME_VELMAR_REVISION_LEVEL,
                    ReplyText(reply, size, kVendorPageRevision, 4));
            SetText(*tape, ATTR_NAME_SERIAL_NUMBER, ReplyText(reply, size, kSerial, 64));
            const std::string bootMode = BootMode(reply, size);
            SetText(*tape, ATTR_NAME_PYRN_MODE, bootMode);
            SetText(*tape, ATTR_NAME_STATUS,
                    bootMode == ATTR_VALUE_PYRN_MODE_SUPPORTED_ENABLED ? ATTR_VALUE_STATUS_OK_PYRN_MODE
                                                                       : ATTR_VALUE_STATUS_OK);
            // The summary status does not depend on the controller's multi-path support, unlike
            // the path list. One failed bit is enough: present 0x03 with failed 0x02 reports a
            // path failure. With both maps zero the attribute is not set.
            if (identifyResult.IsSuccess()) {
                const std::size_t recordSize = static_cast<std::size_t>(record.ByteSize());
                const unsigned present = ReplyValue<unsigned char>(record.Bytes(), recordSize, kPathPresentMap);
                const unsigned failed = ReplyValue<unsigned char>(record.Bytes(), recordSize, kPathFailureMap);
                if ((present | failed) != 0) {
                    SetText(*tape, ATTR_NAME_MULTI_DOMAIN_STATUS,
                            failed != 0 ? ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE
                                        : ATTR_VALUE_MULTI_DOMAIN_STATUS_OK);
                }
            }
            // Publishing comes last, so the tape already carries its attributes when it is handed
            // over.
            Core::DevicePublisher::Publish(device, tape);
        });
    return result;
}

} // namespace Operations
