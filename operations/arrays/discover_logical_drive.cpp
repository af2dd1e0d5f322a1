/*
 * Creates the logical drives below an array, choosing between two sources of numbers and node
 * addresses. In the usual case visit replays the address list the array already holds. When the
 * re-enumeration context names this very array, it walks the array's logical-drive map instead and
 * looks up each node address through the owning controller. Both paths end in PublishLogicalDrive,
 * and neither reports anything but success.
 */
#include "operations/arrays/discover_logical_drive.h"

#include "bmic/controller_logical_device_map.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "core/enumeration/reenumerate_context.h"
#include "schema/array_controller.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"

#include <memory>

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverLogicalDrive;
}

void PublishLogicalDrive(Schema::Array& array, Platform::WORD number, const std::string& node) {
    Core::DevicePublisher::Publish(array,
                                   Common::shared_ptr<Core::Device>(new Schema::LogicalDrive(number, node)));
}

// The controller's node address as its SCSI transport holds it; empty when
// the array has no array controller above it.
std::string ControllerNodeAddress(Schema::Array& array) {
    Common::shared_ptr<Core::Device> self = array.GetSharedThis();
    // A null pointer passes through each step here: no self gives no owner, the cast of a null
    // pointer gives null, and the caller receives an empty address instead of a crash.
    Common::shared_ptr<Core::Device> owner = self ? FindOwningArrayController(self) : self;
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    return controller != nullptr
               ? controller->Interface::SysMod::ConcreteSCSIDevice::GetNodeAddress()
               : std::string();
}

} // namespace

namespace Operations {

DiscoverLogicalDrive::DiscoverLogicalDrive() : Core::DeviceOperation(Row().passMask) {}

DiscoverLogicalDrive::~DiscoverLogicalDrive() = default;

std::string DiscoverLogicalDrive::GetName() const {
    return Row().name;
}

int32_t DiscoverLogicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverLogicalDrive::visit(Schema::Array& array) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    Common::shared_ptr<ReenumerateContext> context = GetContext();
    // The checks run left to right, so the context is not touched when it is null and its text is
    // not read unless the source id is present. If any check fails, the stored list is used.
    bool source = context && context->Has(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID) &&
                  context->GetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID) ==
                      array.GetAttributeText(ATTR_NAME_UNIQUE_ID);
    if (!source) {
        // A copy: publishing may update the array's own list.
        NamedValueList entries = array.GetLogicalDriveAddresses();
        for (const NamedValue& entry : entries) {
            PublishLogicalDrive(array, static_cast<Platform::WORD>(entry.value), entry.text);
        }
        return result;
    }

    const LogicalDriveMap& map = array.GetLogicalDriveMap();
    // An empty map leaves before the controller is looked up, so no device map is built for an
    // array without logical drives.
    if (map.CountSetBits() == 0) {
        return result;
    }
    // Without a controller above, the logical drives still come, with no
    // OS device.
    std::string controllerNode = ControllerNodeAddress(array);
    // Stays null when there is no controller address; the loop tests it before each lookup.
    std::unique_ptr<ControllerLogicalDeviceMap> devices;
    if (!controllerNode.empty()) {
        devices.reset(new ControllerLogicalDeviceMap(controllerNode));
    }
    // The second bound keeps the number within a 16-bit WORD: bit 65536 would otherwise be cast to
    // 0 and published as logical drive 0. The 64-bit counter can step past 0xFFFF without
    // wrapping, so the loop ends.
    for (std::uint64_t i = 0; i < map.BitCount() && i <= 0xFFFF; ++i) {
        if (!map.IsBitSet(i)) {
            continue;
        }
        Platform::WORD number = static_cast<Platform::WORD>(i);
        // Declared inside the loop so that a drive missing from the device map gets an empty
        // address, not the one found for the drive before it.
        std::string node;
        if (devices) {
            ControllerLogicalDeviceMap::LocalMap::iterator found = devices->Find(number);
            if (found != devices->End()) {
                node = found->second;
            }
        }
        PublishLogicalDrive(array, number, node);
    }
    return result;
}

} // namespace Operations
