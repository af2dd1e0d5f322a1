/*
 * Publishes a storage volume below an array controller or host bus adapter for each disk the OS
 * layer lists under it. Both visit methods differ just in how they obtain the adapter's node
 * address; PublishStorageVolumes does the rest. For each disk it splits the node address text into
 * fields, translates the bus and in-use texts into attribute values, adds the geometry that could
 * be read and then publishes the volume. An adapter without disks publishes nothing, and both
 * visits return success.
 */
#include "operations/arrays/discover_storage_volume.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/array_controller.h"
#include "schema/host_bus_adapter.h"
#include "schema/logical/logical_devices.h"
#include "schema/operation_table.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/discovery/storage_volumes.h"
#include "sysmod/node_address.h"

namespace {

using namespace Interface::SysMod;

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverStorageVolume;
}

void SetGeometry(Core::Device& volume, const DiskFacts& facts) {
    // Each row ties a validity flag to the attribute it permits and the value to write. The values
    // are widened to 64 bits so that one formatting call serves them all; a new geometry value
    // needs just another row.
    const struct {
        std::uint16_t flag;
        const char* name;
        std::uint64_t value;
    } rows[] = {
        {DISK_FACT_BLOCK_COUNT, ATTR_NAME_USEABLE_BLOCKS, facts.blockCount},
        {DISK_FACT_BLOCK_SIZE, ATTR_NAME_BLOCK_SIZE, facts.blockSize},
        {DISK_FACT_PHYSICAL_BLOCK_SIZE, ATTR_NAME_NATIVE_BLOCK_SIZE, facts.physicalBlockSize},
        {DISK_FACT_CYLINDERS, ATTR_NAME_CYLINDERS, facts.cylinders},
        {DISK_FACT_TRACKS, ATTR_NAME_HEADS, facts.tracksPerCylinder},
        {DISK_FACT_SECTORS, ATTR_NAME_SECTORS, facts.sectorsPerTrack},
        {DISK_FACT_PATH_ID, ATTR_NAME_VOLUME_BUS_ID, facts.pathId},
        {DISK_FACT_TARGET_ID, ATTR_NAME_VOLUME_TARGET_ID, facts.targetId},
        {DISK_FACT_LUN, ATTR_NAME_VOLUME_LUN_ID, facts.lun},
    };
    for (const auto& row : rows) {
        // The flag decides, not the value, because zero can be a real reading: a LUN of 0 with its
        // flag set is written as "0", while without the flag the attribute stays absent.
        if (facts.validFlags & row.flag) {
            volume.SetAttribute(Attribute(row.name, Common::FormatUnsignedDecimal(row.value)));
        }
    }
}

// The storage volumes of the adapter whose SCSI transport holds the node
// address.
void PublishStorageVolumes(Core::Device& adapter, const std::string& adapterNode) {
    Common::list<std::string> disks = GetVolumeList(adapterNode);
    for (const std::string& node : disks) {
        // Fresh fields for each disk, so nothing carries over from the one before.
        NodeAddressFields fields;
        SplitNodeAddress(node, fields);
        Schema::StorageVolume* volume =
            new Schema::StorageVolume(node, fields[NODE_FIELD_UNIQUE_IDENTIFIER],
                                      fields[NODE_FIELD_MODEL], fields[NODE_FIELD_SERIAL_NUMBER]);
        // Takes ownership before the attributes are set; the plain pointer above remains valid
        // until the end of the loop body.
        Common::shared_ptr<Core::Device> published(volume);
        volume->SetAttribute(Attribute(ATTR_NAME_DRIVE_ACCESS_NAME,
                                       fields[NODE_FIELD_PHYSICAL_DRIVE_PATH]));
        volume->SetAttribute(Attribute(ATTR_NAME_VOLUME_DISK_ID, fields[NODE_FIELD_DEVICE_NUMBER]));
        // The transport text is translated, not copied, so an unknown or empty text still yields a
        // defined bus type.
        volume->SetAttribute(
            Attribute(ATTR_NAME_VOLUME_BUS_TYPE,
                      Operations::VolumeBusTypeValue(fields[NODE_FIELD_TRANSPORT_KIND])));
        volume->SetAttribute(Attribute(ATTR_NAME_VOLUME_IN_USE,
                                       Operations::VolumeInUseValue(fields[NODE_FIELD_IN_USE])));
        DiskFacts facts;
        // A failed read costs the volume its geometry but nothing else: it is still published with
        // the attributes taken from its node address.
        if (ReadDiskFacts(node, facts)) {
            SetGeometry(*volume, facts);
        }
        // Comes after the geometry so that the publisher receives the volume with its attributes
        // in place.
        Core::DevicePublisher::Publish(adapter, published);
    }
}

} // namespace

namespace Operations {

// The comparisons are exact and exclude each other, so their order does not matter. "SCSIPT" needs
// its own test because no prefix is matched, and "scsi" in lower case falls through to OTHER.
const char* VolumeBusTypeValue(const std::string& text) {
    if (text == "RAID") {
        return ATTR_VALUE_VOLUME_BUS_TYPE_RAID;
    }
    if (text == "SCSI" || text == "SCSIPT") {
        return ATTR_VALUE_VOLUME_BUS_TYPE_SCSI;
    }
    if (text == "ATA") {
        return ATTR_VALUE_VOLUME_BUS_TYPE_ATA;
    }
    if (text == "NVME") {
        return ATTR_VALUE_VOLUME_BUS_TYPE_NVME;
    }
    return ATTR_VALUE_VOLUME_BUS_TYPE_OTHER;
}

// Anything but "YES" counts as not in use, including an empty text and "yes" in lower case.
const char* VolumeInUseValue(const std::string& text) {
    return text == "YES" ? ATTR_VALUE_VOLUME_IN_USE_TRUE : ATTR_VALUE_VOLUME_IN_USE_FALSE;
}

DiscoverStorageVolume::DiscoverStorageVolume() : Core::DeviceOperation(Row().passMask) {}

DiscoverStorageVolume::~DiscoverStorageVolume() = default;

std::string DiscoverStorageVolume::GetName() const {
    return Row().name;
}

int32_t DiscoverStorageVolume::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::ArrayController& controller) {
    // The controller's address is taken explicitly from its SCSI transport base, whereas the host
    // bus adapter below is asked directly.
    PublishStorageVolumes(controller,
                          controller.Interface::SysMod::ConcreteSCSIDevice::GetNodeAddress());
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

Core::OperationReturn DiscoverStorageVolume::visit(Schema::HostBusAdapter& adapter) {
    PublishStorageVolumes(adapter, adapter.GetNodeAddress());
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
