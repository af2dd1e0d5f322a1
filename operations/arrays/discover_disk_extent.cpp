/*
 * Turns the partitions the OS layer lists for a storage volume into disk extents below that
 * volume. The constructor, GetName and GetKind all read the same operation-table row, while visit
 * does the work in one pass: list the partitions by node address, build an extent for each, then
 * publish it. An empty list publishes nothing and still counts as success.
 */
#include "operations/arrays/discover_disk_extent.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/pair.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"
#include "sysmod/discovery/storage_volumes.h"

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverDiskExtent;
}

} // namespace

namespace Operations {

DiscoverDiskExtent::DiscoverDiskExtent() : Core::DeviceOperation(Row().passMask) {}

DiscoverDiskExtent::~DiscoverDiskExtent() = default;

std::string DiscoverDiskExtent::GetName() const {
    return Row().name;
}

int32_t DiscoverDiskExtent::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverDiskExtent::visit(Schema::StorageVolume& volume) {
    Interface::SysMod::PartitionRecordList partitions(volume.GetNodeAddress());
    for (const Interface::SysMod::PartitionRecord& partition : partitions) {
        Schema::DiskExtent* extent = new Schema::DiskExtent(
            partition.number, partition.startSector, partition.sectorCount,
            partition.volumePathNames);
        // The shared pointer takes ownership straight away; the plain pointer stays usable below
        // because published lives until the end of the loop body.
        Common::shared_ptr<Core::Device> published(extent);
        if (partition.style == "GPT") {
            extent->SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_GUID, partition.partitionId));
            extent->SetAttribute(Attribute(ATTR_NAME_DISK_EXTENT_TYPE_GUID, partition.partitionType));
        }
        // Publishing comes last, so the publisher receives an extent whose GUIDs, if it has them,
        // are already set.
        Core::DevicePublisher::Publish(volume, published);
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
