/*
 * Finds expanders in the device map of the owning controller and publishes the matching ones under
 * the device that was visited. Both visits end in DiscoverControllerExpanders: the controller
 * visit selects by box index alone, while the enclosure visit first asks the controller for a list
 * of expander numbers. Each candidate is then identified through the controller, and its
 * attributes are cut from that reply at fixed offsets.
 */
#include "operations/enclosures/discover_expander.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "operations/controllers/controller_reply_fields.h"
#include "operations/enclosures/identify_port.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/array_controller.h"
#include "sysmod/discovery/device_map.h"

#include <algorithm>
#include <cstddef>

namespace {

namespace Node = Interface::SysMod;
using Operations::ReplyHex;
using Operations::ReplyText;
using Operations::ReplyValue;

constexpr unsigned short kExpanderKind = 5;
constexpr std::size_t kListEntries = 16;
// SENSE_BUS_PARAMETERS offsets.
constexpr std::size_t kBusExpanderCount = 267, kBusExpanderNumbers = 373;
// PHYSICAL_DRIVE_STATUS offsets.
constexpr std::size_t kVendor = 12, kSerialProduct = 52, kFirmware = 92, kWwid = 142,
                      kBoxIndex = 1220, kPathMap = 1736,
                      kActivePath = 1738, kPathPorts = 1739, kPathBoxes = 1755,
                      kLongNames = 1951;

// Going through the if-not-empty setter means a field the reply was too short to hold does not
// become a blank attribute.
void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value), false);
}

// The field's whole width (NULs included); empty when the reply is short.
std::string WholeText(const unsigned char* reply, std::size_t size, std::size_t offset,
                      std::size_t width) {
    if (!Dictionary::ReceivedCovers(size, offset, width)) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(reply + offset), width);
}

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverExpander;
}

} // namespace

namespace Operations {

DiscoverExpander::DiscoverExpander() : Core::DeviceOperation(Row().passMask) {}

DiscoverExpander::~DiscoverExpander() = default;

std::string DiscoverExpander::GetName() const {
    return Row().name;
}

int32_t DiscoverExpander::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverExpander::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverExpanderFilter());
}

// A null device is refused like one of the wrong type. Enclosures need the box index attribute
// because the enclosure visit selects expanders by it.
Core::FilterReturn DiscoverExpanderFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    bool available = device && (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) ||
                                (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE) &&
                                 device->HasAttribute(ATTR_NAME_BOX_INDEX)));
    if (!available) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
    }
    return verdict;
}

// The controller is at once the parent to publish under, the command target and the source of the
// device map. With no number list, the box index 0xFF does the selecting.
Core::OperationReturn DiscoverExpander::visit(Schema::ArrayController& device) {
    return DiscoverControllerExpanders(device, device, device, 0xFF, 0, nullptr);
}

// The owner is searched for from the parent upwards and seen through two interfaces, one for
// commands and one for its node address. A missing owner makes both casts null and the visit
// fails. The local shared pointer keeps the owner alive while the references taken from it are in
// use.
Core::OperationReturn DiscoverExpander::visit(Schema::StorageEnclosure& device) {
    Common::shared_ptr<Core::Device> owner = FindOwningArrayController(device.GetParent());
    BMICDevice* bmic = dynamic_cast<BMICDevice*>(owner.get());
    Node::ConcreteSCSIDevice* scsi = dynamic_cast<Node::ConcreteSCSIDevice*>(owner.get());
    if (bmic == nullptr || scsi == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    unsigned char boxIndex = Common::ParseDecimalUInt8(device.GetAttributeText(ATTR_NAME_BOX_INDEX));
    SenseControllerCommand<SenseBusParametersTrait> bus;
    bus.SetParameter(boxIndex);
    // A failed sense is not an error for the visit: without a list, the walk falls back to
    // comparing box indexes.
    if (!SendBmicCommand(bus, *bmic)) {
        return DiscoverControllerExpanders(device, *bmic, *scsi, boxIndex, 0, nullptr);
    }
    const unsigned char* reply = bus.Bytes();
    std::size_t size = static_cast<std::size_t>(bus.GetBuffer().ByteSize());
    Platform::WORD numbers[kListEntries] = {};
    // Entries are two bytes wide, so entry 0 is read at 373 and entry 15 at 403. A reply that
    // gives a count of 0 also leads to the box index comparison.
    for (std::size_t i = 0; i < kListEntries; ++i) {
        numbers[i] = ReplyValue<Platform::WORD>(reply, size, kBusExpanderNumbers + 2 * i);
    }
    return DiscoverControllerExpanders(device, *bmic, *scsi, boxIndex,
                                       ReplyValue<unsigned char>(reply, size, kBusExpanderCount), numbers);
}

Core::OperationReturn DiscoverExpander::DiscoverControllerExpanders(
    Core::Device& visited, BMICDevice& bmic, Node::ConcreteSCSIDevice& scsi, unsigned char boxIndex,
    unsigned char count, const Platform::WORD* numbers) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(visited.GetSharedThis());
    Node::ControllerDeviceMap map(scsi.GetNodeAddress());
    // With no expander in the map this is a success, and no identify is sent.
    if (map.CountOfKind(kExpanderKind) == 0) {
        return result;
    }
    // Only the list's 16 entries are read, whatever count the controller gives.
    std::size_t listed = numbers == nullptr ? 0 : std::min<std::size_t>(count, kListEntries);
    // When no owning controller is found, both flags are false: short connector names are used and
    // no active path is set.
    const bool longNames =
        controller && controller->IsAttributeTrue(ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED);
    const bool multiPath = controller && controller->AttributeEquals(
                                             ATTR_NAME_MULTI_PATH_SUPPORTED,
                                             ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE);
    for (auto it = map.BeginOfKind(kExpanderKind);
         it != map.EndOfKind(kExpanderKind) && result.IsSuccess(); ++it) {
        // The shared pointer owns the expander, so leaving the iteration early frees it; the raw
        // pointer only gives access to the derived type.
        Schema::Expander* expander = new Schema::Expander(*it);
        Common::shared_ptr<Core::Device> published(expander);
        Platform::WORD number = expander->GetNodeAddressNumber();
        bool isListed = listed > 0 && std::find(numbers, numbers + listed, number) != numbers + listed;
        // Tested before the identify, so an expander outside the list costs no command and cannot
        // end the walk by failing.
        if (listed > 0 && !isListed) {
            continue;
        }
        PhysicalDriveRecord record;
        IdentifyPhysicalDrive(result, controller, bmic, number, record);
        // Expanders published in earlier iterations stay published when a later identify fails.
        if (!result.IsSuccess()) {
            break;
        }
        const unsigned char* reply = record.Bytes();
        std::size_t size = static_cast<std::size_t>(record.ByteSize());
        // Reaching this with isListed false means there was no list at all, so the box index in
        // the identify reply decides instead.
        if (!isListed && ReplyValue<unsigned char>(reply, size, kBoxIndex) != boxIndex) {
            continue;
        }
        const unsigned char path = ReplyValue<unsigned char>(reply, size, kActivePath);
        SetIdentifyPortAndBox(*expander, reply, size, longNames);
        SetText(*expander, ATTR_NAME_VENDOR_ID, WholeText(reply, size, kVendor, 8));
        SetText(*expander, ATTR_NAME_PRODUCT_ID, WholeText(reply, size, kSerialProduct, 16));
        SetText(*expander, ATTR_NAME_FIRMWARE_REVISION, WholeText(reply, size, kFirmware, 8));
        SetText(*expander, ATTR_NAME_WWID, ReplyHex(reply, size, kWwid, 8));
        // The path map is one byte, so path must be below 8 before it is used as a shift and as an
        // index. The shift is done before the mask: map 0x05 with path 2 gives 1 and is accepted,
        // with path 1 it gives 0 and is skipped.
        if (multiPath && path < 8 && (ReplyValue<unsigned char>(reply, size, kPathMap) >> path & 1u) != 0) {
            // Long names take 8 bytes per path and short ones 2: for path 2 the name is read at
            // 1967 or at 1743, and the box number at 1757.
            std::string pathPort = longNames
                                       ? Common::TrimString(ReplyText(reply, size, kLongNames + 8u * path, 8))
                                       : ReplyText(reply, size, kPathPorts + 2u * path, 2);
            SetText(*expander, ATTR_NAME_ACTIVE_PATH_PORT, pathPort);
            SetText(*expander, ATTR_NAME_ACTIVE_PATH_BOX,
                    Common::FormatByteDecimal(ReplyValue<unsigned char>(reply, size, kPathBoxes + path)));
        }
        // Comes after the attributes are set, so the expander is complete when it is handed to the
        // publisher.
        Core::DevicePublisher::Publish(visited, published);
    }
    return result;
}

} // namespace Operations
