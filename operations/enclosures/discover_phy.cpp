/*
 * Publishes the phys of an expander, physical drive, SEP or tape drive as its children. The four
 * visits differ only in the number they use to name the device to the controller; all end in
 * DiscoverDevicePhys, which fetches one identify record and reads the per-phy tables in it. Those
 * tables are parallel, so the phy number is the index into each of them.
 */
#include "operations/enclosures/discover_phy.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/operation_table.h"

#include <algorithm>
#include <cstddef>

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// PHYSICAL_DRIVE_STATUS, per phy i.
constexpr std::size_t kPhyCount = 194, kConnectedType = 196, kAttachedIndex = 708,
                      kLogicalRate = 1224, kMaxRate = 2031, kPhysicalRate = 2287;
// Limits the index to the length of the tables. The maximum rates start at 2031 and the physical
// rates at 2287, exactly 256 bytes later, so a larger index would read the neighbouring table.
constexpr unsigned kPhyTableEntries = 256;
constexpr unsigned char kNothingAttached = 0xFF;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverPhy;
}

// For texts that may be empty, such as a link rate without a name; the typed values below are set
// directly.
void SetText(Core::Device& device, const char* name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

} // namespace

namespace Operations {

DiscoverPhy::DiscoverPhy() : Core::DeviceOperation(Row().passMask) {}

DiscoverPhy::~DiscoverPhy() = default;

std::string DiscoverPhy::GetName() const {
    return Row().name;
}

int32_t DiscoverPhy::GetKind() const {
    return Row().kind;
}

// The device is passed twice, as the parent of the phys and as the interface that carries the
// command.
Core::OperationReturn DiscoverPhy::visit(Schema::Expander& device) {
    return DiscoverDevicePhys(device, device, device.GetNodeAddressNumber());
}

Core::OperationReturn DiscoverPhy::visit(Schema::PhysicalDrive& device) {
    return DiscoverDevicePhys(device, device, device.GetDriveNumber());
}

Core::OperationReturn DiscoverPhy::visit(Schema::SEP& device) {
    return DiscoverDevicePhys(device, device, device.GetNodeAddressNumber());
}

Core::OperationReturn DiscoverPhy::visit(Schema::TapeDrive& device) {
    return DiscoverDevicePhys(device, device, device.GetDriveNumber());
}

Core::OperationReturn DiscoverPhy::DiscoverDevicePhys(Core::Device& device, BMICDevice& bmic,
                                                      Platform::WORD number) {
    Core::OperationReturn result;
    // The search starts at the parent, because the visited device is not itself the controller.
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(device.GetParent());
    PhysicalDriveRecord record;
    IdentifyPhysicalDrive(result, controller, bmic, number, record);
    if (!result.IsSuccess()) {
        return result;
    }
    const unsigned char* reply = record.Bytes();
    const std::size_t size = static_cast<std::size_t>(record.ByteSize());
    const unsigned count =
        std::min<unsigned>(ReplyValue<Platform::WORD>(reply, size, kPhyCount), kPhyTableEntries);
    for (unsigned i = 0; i < count; ++i) {
        Common::shared_ptr<Core::Device> phy(new Schema::Phy(static_cast<Platform::WORD>(i)));
        const unsigned char type = ReplyValue<unsigned char>(reply, size, kConnectedType + i);
        // An empty phy is still published, with its status only, so that the numbering below the
        // device has no gaps.
        if (type == kNothingAttached) {
            SetText(*phy, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED);
        } else {
            SetText(*phy, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
            SetText(*phy, ATTR_NAME_NEGOTIATED_LINK_RATE,
                    NegotiatedLinkRateText(ReplyValue<unsigned char>(reply, size, kLogicalRate + i)));
            SetText(*phy, ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE,
                    NegotiatedPhysicalLinkRateText(ReplyValue<unsigned char>(reply, size, kPhysicalRate + i)));
            SetText(*phy, ATTR_NAME_MAXIMUM_LINK_RATE,
                    MaximumLinkRateText(ReplyValue<unsigned char>(reply, size, kMaxRate + i)));
            phy->SetAttribute(Attribute(ATTR_NAME_ATTACHED_DEVICE_TYPE, Core::AttributeValue(type)));
            // Entries here are two bytes wide, unlike the one byte tables above: phy 3 is read at
            // 708 + 6 = 714.
            phy->SetAttribute(Attribute(
                ATTR_NAME_ATTACHED_BMIC_INDEX,
                Core::AttributeValue(ReplyValue<Platform::WORD>(reply, size, kAttachedIndex + 2u * i))));
        }
        // Published last, when the attributes are complete.
        Core::DevicePublisher::Publish(device, phy);
    }
    return result;
}

} // namespace Operations
