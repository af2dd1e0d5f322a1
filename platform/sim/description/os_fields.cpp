#include "platform/sim/description/os_fields.h"

namespace Platform {
namespace Sim {

const StructFields<DeviceNode>& DeviceNodeFields() {
    static const StructFields<DeviceNode> fields =
        StructFields<DeviceNode>()
            .Text("instance-id", &DeviceNode::instanceId)
            .Text("parent-id", &DeviceNode::parentId)
            .TextList("hardware-ids", &DeviceNode::hardwareIds, 64)
            .Text("service", &DeviceNode::service)
            .Text("driver-version", &DeviceNode::driverVersion)
            .Text("description", &DeviceNode::description)
            .Text("location", &DeviceNode::location)
            .Flag("has-ui-number", &DeviceNode::hasUiNumber)
            .Number("ui-number", &DeviceNode::uiNumber)
            .Text("storage-port-interface", &DeviceNode::storagePortInterface)
            .Text("disk-interface", &DeviceNode::diskInterface);
    return fields;
}

const StructFields<OsDisk>& OsDiskFields() {
    static const StructFields<OsDisk> fields =
        StructFields<OsDisk>()
            .Number("bus-type", &OsDisk::busType)
            .Text("vendor", &OsDisk::vendor)
            .Text("product", &OsDisk::product)
            .Text("revision", &OsDisk::revision)
            .Text("serial", &OsDisk::serial)
            .Flag("has-vendor", &OsDisk::hasVendor)
            .Flag("has-product", &OsDisk::hasProduct)
            .Flag("has-serial", &OsDisk::hasSerial)
            .Number("bytes-per-sector", &OsDisk::bytesPerSector)
            .Number("cylinders", &OsDisk::cylinders)
            .Number("tracks-per-cylinder", &OsDisk::tracksPerCylinder)
            .Number("sectors-per-track", &OsDisk::sectorsPerTrack)
            .Number("length", &OsDisk::length)
            .Number("physical-sector-size", &OsDisk::physicalSectorSize)
            .Number("layout-style", &OsDisk::layoutStyle)
            .Number("path-id", &OsDisk::pathId)
            .Number("target-id", &OsDisk::targetId)
            .Number("lun", &OsDisk::lun);
    return fields;
}

const StructFields<StorageIdentifier>& IdentifierFields() {
    static const StructFields<StorageIdentifier> fields =
        StructFields<StorageIdentifier>()
            .Number("code-set", &StorageIdentifier::codeSet)
            .Number("type", &StorageIdentifier::type)
            .Number("association", &StorageIdentifier::association);
    return fields;
}

const StructFields<Partition>& PartitionFields() {
    static const StructFields<Partition> fields =
        StructFields<Partition>()
            .Number("number", &Partition::number)
            .Number("start", &Partition::start)
            .Number("length", &Partition::length)
            .Number("mbr-type", &Partition::mbrType)
            .Address("gpt-type", &Partition::gptType)
            .Address("gpt-id", &Partition::gptId);
    return fields;
}

const StructFields<DiskExtent>& ExtentFields() {
    static const StructFields<DiskExtent> fields = StructFields<DiskExtent>()
                                                       .Number("disk", &DiskExtent::disk)
                                                       .Number("start", &DiskExtent::start)
                                                       .Number("length", &DiskExtent::length);
    return fields;
}

} // namespace Sim
} // namespace Platform
