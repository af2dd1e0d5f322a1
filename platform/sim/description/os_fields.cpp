/*
 * Turns the OS view of a simulated machine into description attributes and back. The field tables
 * name the attributes for both directions; each is built on its first call and shared from then
 * on. AddOsRules ties element names to the Start functions, which fill the machine as the text is
 * read. StartOsDisk and StartOsVolume leave the new disk or volume in the reader, and the
 * functions for nested elements append to it, so a parent must start before its children.
 */
#include "platform/sim/description/os_fields.h"

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/description/description_reader.h"

#include <sstream>
#include <tuple>

namespace Platform {
namespace Sim {

// Has-ui-number is a field of its own: giving ui-number alone leaves hasUiNumber at its default.
// Reading refuses more than 64 hardware ids.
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

// An attribute left out keeps the structure's default, and Write leaves out fields equal to it, so
// changing a default in OsDisk changes what existing descriptions mean. StartOsDisk uses path-id,
// target-id and lun from here to find the disk's SCSI view.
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

// The identifier's bytes are not in this table; StartIdentifier reads them from "data" by itself.
const StructFields<StorageIdentifier>& IdentifierFields() {
    static const StructFields<StorageIdentifier> fields =
        StructFields<StorageIdentifier>()
            .Number("code-set", &StorageIdentifier::codeSet)
            .Number("type", &StorageIdentifier::type)
            .Number("association", &StorageIdentifier::association);
    return fields;
}

// Numbers may be decimal or hex: mbr-type="0x10" reads as 16. The two GPT values must fill their
// arrays exactly; a shorter one is refused, not padded.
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

// StartExtent stores the disk number without looking the disk up, so an extent may come before the
// disk it names.
const StructFields<DiskExtent>& ExtentFields() {
    static const StructFields<DiskExtent> fields = StructFields<DiskExtent>()
                                                       .Number("disk", &DiskExtent::disk)
                                                       .Number("start", &DiskExtent::start)
                                                       .Number("length", &DiskExtent::length);
    return fields;
}

namespace {

// The OS view: device nodes, OS disks (with their SCSI view, identifiers and
// partitions) and volumes (with their extents).
void StartOsNode(DescriptionReader& r) {
    DeviceNode node;
    r.Fields(DeviceNodeFields(), node);
    r.machine->Os().AddNode(node);
}

void StartOsDisk(DescriptionReader& r) {
    std::string path = r.Text("interface", true);
    uint32_t number = static_cast<uint32_t>(r.Number("number", 0xFFFFFFFFu, true));
    if (r.failed()) {
        return;
    }
    // Path and number must each be unique: a new path with number 0 is still refused if a disk 0
    // exists. This runs before AddDisk, or the new disk could match itself.
    for (const auto& disk : r.machine->Os().Disks()) {
        if (disk->InterfacePath() == path || disk->Number() == number) {
            r.Fail("a second OS disk at '" + path + "' or number " + std::to_string(number));
            return;
        }
    }
    // Kept in the reader so that nested identifiers, partitions and devices reach this disk.
    r.osDisk = r.machine->Os().AddDisk(path, number);
    r.Fields(OsDiskFields(), *r.osDisk);
    if (r.Has("adapter")) {
        // Its SCSI view is the adapter's device at the disk's address.
        const std::string adapterPath = r.Text("adapter");
        // Only adapters already in the machine can be found, so the adapter's element must come
        // first in the text.
        std::shared_ptr<Adapter> adapter = r.machine->FindAdapter(adapterPath);
        if (!adapter) {
            r.Fail("no adapter '" + adapterPath + "' before the OS disk");
            return;
        }
        // The fields must be read by now, as they form the key: path-id 0, target-id 3 and lun 1
        // look up (0, 3, 1). An omitted part counts as its default.
        const auto address = std::make_tuple(r.osDisk->pathId, r.osDisk->targetId, r.osDisk->lun);
        auto found = adapter->ScsiTargets().find(address);
        if (found == adapter->ScsiTargets().end()) {
            r.Fail("adapter '" + adapterPath + "' has no device at path-id " +
                 std::to_string(r.osDisk->pathId) + " target-id " + std::to_string(r.osDisk->targetId) +
                 " lun " + std::to_string(r.osDisk->lun));
            return;
        }
        r.osDisk->target = found->second;
    }
}

void StartOsVolume(DescriptionReader& r) {
    std::string volumeName = r.Text("name", true);
    // Looked up before AddVolume, or the search could meet the new volume itself.
    if (!r.failed() && r.machine->Os().Find(volumeName)) {
        r.Fail("a second OS volume '" + volumeName + "'");
        return;
    }
    r.volume = r.machine->Os().AddVolume(volumeName);
    std::istringstream in(r.Text("paths"));
    std::string path;
    // "a,b" gives two names and "a,,b" three, the middle one empty; an empty text gives none, and
    // a comma at the end adds none.
    while (std::getline(in, path, ',')) {
        r.volume->pathNames.push_back(path);
    }
}

void StartIdentifier(DescriptionReader& r) {
    StorageIdentifier identifier;
    r.Fields(IdentifierFields(), identifier);
    identifier.bytes = r.Hex("data");
    r.osDisk->identifiers.push_back(identifier);
}

void StartPartition(DescriptionReader& r) {
    Partition partition;
    r.Fields(PartitionFields(), partition);
    // Partitions keep the order of their elements; their numbers are not used for sorting.
    r.osDisk->partitions.push_back(partition);
}

void StartExtent(DescriptionReader& r) {
    DiskExtent extent;
    r.Fields(ExtentFields(), extent);
    r.volume->extents.push_back(extent);
}

// A device of the OS disk's own.
void StartOsDiskDevice(DescriptionReader& r) { StartScsiTarget(r, r.Stack().back(), false, true); }

} // namespace

// Appends to the rules already in the list. Both SCSI element names under an OS disk share one
// start function.
void AddOsRules(ElementRules& rules) {
    rules.insert(rules.end(), {
        {"os-node", "machine", StartOsNode, nullptr},
        {"os-disk", "machine", StartOsDisk, nullptr},
        {"os-volume", "machine", StartOsVolume, nullptr},
        {"extent", "os-volume", StartExtent, nullptr},
        {"scsi-disk", "os-disk", StartOsDiskDevice, nullptr},
        {"scsi-device", "os-disk", StartOsDiskDevice, nullptr},
        {"identifier", "os-disk", StartIdentifier, nullptr},
        {"partition", "os-disk", StartPartition, nullptr},
    });
}

} // namespace Sim
} // namespace Platform
