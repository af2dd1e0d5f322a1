/*
 * Publishes a remote volume below an array controller for each external device in the controller's
 * logical-device map. The map is built from the controller's node address, and each external
 * device comes back as a node address text. visit draws everything it needs from that text: the
 * split fields give the identifier and number, and a separate helper gives the enclosure index. An
 * empty list publishes nothing and returns success.
 */
#include "operations/arrays/discover_remote_volumes.h"

#include "bmic/controller_logical_device_map.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/pair.h"
#include "schema/array_controller.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"
#include "sysmod/node_address.h"

namespace {

using namespace Interface::SysMod;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverRemoteVolumes;
}

} // namespace

namespace Operations {

DiscoverRemoteVolumes::DiscoverRemoteVolumes() : Core::DeviceOperation(Row().passMask) {}

DiscoverRemoteVolumes::~DiscoverRemoteVolumes() = default;

std::string DiscoverRemoteVolumes::GetName() const {
    return Row().name;
}

int32_t DiscoverRemoteVolumes::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverRemoteVolumes::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverRemoteVolumeFilter());
}

Core::OperationReturn DiscoverRemoteVolumes::visit(Schema::ArrayController& controller) {
    // The qualified call picks the address held by the controller's SCSI transport base, which is
    // the one the device map is built from.
    ControllerLogicalDeviceMap devices(
        controller.Interface::SysMod::ConcreteSCSIDevice::GetNodeAddress());
    for (const std::string& node : devices.ExternalDevices()) {
        NodeAddressFields fields;
        SplitNodeAddress(node, fields);
        Schema::RemoteVolume* volume = new Schema::RemoteVolume();
        Common::shared_ptr<Core::Device> published(volume);
        // Identifier and number may be empty in the node address; the attribute is then left out
        // instead of being set to an empty text.
        volume->SetAttributeIfNotEmpty(
            Attribute(ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER, fields[NODE_FIELD_UNIQUE_IDENTIFIER]), false);
        // The index is worked out from the whole node text, not from a split field, and is set for
        // each volume. The cast fixes the unsigned 16-bit type the attribute value is built with.
        volume->SetAttribute(Attribute(
            ATTR_NAME_REMOTE_ENCLOSURE_BOX_INDEX,
            Core::AttributeValue(static_cast<std::uint16_t>(GetCISSDeviceIndex(node)))));
        volume->SetAttributeIfNotEmpty(
            Attribute(ATTR_NAME_VOLUME_NUMBER, fields[NODE_FIELD_DEVICE_NUMBER]), false);
        Core::DevicePublisher::Publish(controller, published);
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
