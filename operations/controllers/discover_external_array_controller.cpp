/*
 * Finds the external array controllers behind an array controller by walking the entries of one
 * kind in its device map. For each address it builds a device, identifies it through the parent
 * controller, fills attributes from the reply at fixed byte offsets and from the device's
 * identification page, and publishes it under the parent. A failed identify ends the walk and
 * becomes the result, while a failed page request only leaves its addresses out.
 */
#include "operations/controllers/discover_external_array_controller.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/array_controller.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/external_array_controller.h"
#include "schema/operation_table.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"

#include <cstddef>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverExternalArrayController;
}

constexpr unsigned short kExternalControllerKind = 7;

// PHYSICAL_DRIVE_STATUS offsets.
constexpr std::size_t kVendor = 12, kProduct = 20, kFirmware = 92, kPhysicalPort = 112,
                      kWwid = 142, kRedundantPathMap = 1736, kActivePath = 1738,
                      kMultiPathPorts = 1739;

// Designator types of the identification page.
constexpr unsigned char kVendorSpecific = 0;
constexpr unsigned char kNaa = 3;

void Set(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

// Each read is bounded by the size of the record, so a short reply gives empty texts and not a
// failure.
void SetIdentifyAttributes(Schema::ExternalArrayController& external,
                           const PhysicalDriveRecord& record) {
    const unsigned char* reply = record.Bytes();
    std::size_t size = static_cast<std::size_t>(record.ByteSize());
    Set(external, ATTR_NAME_VENDOR_ID, Operations::ReplyText(reply, size, kVendor, 8));
    Set(external, ATTR_NAME_PRODUCT_ID, Operations::ReplyText(reply, size, kProduct, 16));
    Set(external, ATTR_NAME_FIRMWARE_REVISION, Operations::ReplyText(reply, size, kFirmware, 8));

    std::string port = Operations::ReplyText(reply, size, kPhysicalPort, 2);
    if (!port.empty() && port != "  ") {
        Set(external, ATTR_NAME_CONTROLLER_PORT,
            port == "??" ? std::string(ATTR_VALUE_CONTROLLER_PORT_UNKNOWN) : port);
    }
    Set(external, ATTR_NAME_WWID, Operations::ReplyHex(reply, size, kWwid, 8));

    unsigned char path = Operations::ReplyValue<unsigned char>(reply, size, kActivePath);
    unsigned char present = Operations::ReplyValue<unsigned char>(reply, size, kRedundantPathMap);
    // The path must be below 8 because the map is read as a single byte, one bit per path. With
    // path 2 and map 0x04 the bit is set, and the port name is the two characters at 1739 + 4 =
    // 1743. When the reply holds neither field both read as 0, and the empty map fails the test.
    if (path < 8 && (present >> path & 1u) != 0) {
        Set(external, ATTR_NAME_ACTIVE_PORT,
            Operations::ReplyText(reply, size, kMultiPathPorts + 2u * path, 2));
    }
}

void SetIdentificationAddresses(Schema::ExternalArrayController& external) {
    Interface::SysMod::VPDPage83 page;
    // The outcome is not passed on: without the page the device is still published, only lacking
    // these two addresses.
    if (!Interface::SysMod::ScsiCommand::Send(page, external)) {
        return;
    }
    bool firstNaaSeen = false;
    for (auto it = page.Begin(); it != page.End(); ++it) {
        const Interface::SysMod::Designator& designator = *it;
        const std::string& id = designator.bytes;
        // Both the stated length and the bytes actually held are tested, since the loop reads up
        // to index 19.
        if (designator.designatorType == kVendorSpecific && designator.length >= 20 &&
            id.size() >= 20) {
            std::string address;
            for (std::size_t i = 16; i < 20; ++i) {
                if (i > 16) {
                    address += ".";
                }
                // The cast keeps a byte such as 0xC0 at 192 where plain char is signed. Four bytes
                // give four decimal numbers joined by dots.
                address += Common::FormatByteDecimal(static_cast<unsigned char>(id[i]));
            }
            Set(external, ATTR_NAME_TBM_ADDRESS, address);
        } else if (designator.designatorType == kNaa && designator.length == 8 &&
                   id.size() >= 8) {
            // The first eight-byte NAA designator is passed over; the enclosure address comes from
            // those that follow it.
            if (!firstNaaSeen) {
                firstNaaSeen = true;
                continue;
            }
            std::string address;
            for (std::size_t i = 0; i < 8; ++i) {
                address += Common::CharToHexString(static_cast<unsigned char>(id[i]));
            }
            Set(external, ATTR_NAME_ENCLOSURE_ADDRESS, address);
        }
    }
}

} // namespace

namespace Operations {

DiscoverExternalArrayController::DiscoverExternalArrayController()
    : Core::DeviceOperation(Row().passMask) {}

DiscoverExternalArrayController::~DiscoverExternalArrayController() = default;

std::string DiscoverExternalArrayController::GetName() const {
    return Row().name;
}

int32_t DiscoverExternalArrayController::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverExternalArrayController::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    Interface::SysMod::ControllerDeviceMap map(controller.GetNodeAddress());
    // With no such entry the result goes back untouched and no command is sent.
    if (map.CountOfKind(kExternalControllerKind) == 0) {
        return result;
    }
    // The success test stops the walk at the first failure; devices published in earlier passes
    // stay under the controller.
    for (auto it = map.BeginOfKind(kExternalControllerKind);
         it != map.EndOfKind(kExternalControllerKind) && result.IsSuccess(); ++it) {
        const std::string nodeAddress = *it;
        Schema::ExternalArrayController* external =
            new Schema::ExternalArrayController(nodeAddress);
        // Takes ownership before any command is sent, so every way out of the pass releases a
        // device that was not published.
        Common::shared_ptr<Core::Device> published(external);

        PhysicalDriveRecord record;
        // Sent through the parent controller, with the number the new device derived from its
        // address. Success or failure comes back in the shared result, which also steers the loop.
        IdentifyPhysicalDrive(result, controller.GetSharedThis(), controller,
                              external->GetNodeAddressNumber(), record);
        if (!result.IsSuccess()) {
            break; // the new device is dropped with its last reference
        }
        SetIdentifyAttributes(*external, record);
        // Unlike the identify above, this request is addressed to the new device itself.
        SetIdentificationAddresses(*external);
        Set(*external, ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX,
            Common::NumberToString<unsigned short>(
                Interface::SysMod::GetCISSDeviceIndex(nodeAddress)));
        Core::DevicePublisher::Publish(controller, published);
    }
    return result;
}

} // namespace Operations
