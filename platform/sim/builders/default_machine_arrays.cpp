/*
 * Gives the default machine's controller its two logical drives and shows each one from three
 * sides: the controller's sense replies, a block target at its volume LUN, and an OS disk below
 * the adapter. The specs are filled first, since the targets take their size from the block counts
 * computed there. One volume identifier per drive, derived from its number, ties the three sides
 * together.
 */
#include "platform/sim/builders/default_machine_arrays.h"

#include "platform/sim/controller/drives/logical_drive_info_replies.h"
#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/os_devices/os_disks.h"

#include <array>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

namespace {

constexpr uint16_t kMaxPhysicalDrives = 256; // as the controller's identify says
constexpr uint16_t kMaxLogicalDrives = 64;

// Only the last byte varies, so a drive number gives the same 16 bytes wherever it is asked for.
// The info page, the logical report, the target and the OS disk must all agree on them for a
// reader to match a disk to its logical drive.
Bytes VolumeIdentifier(uint8_t number) {
    Bytes identifier = {0x60, 0x0E, 0x7A, 0x00, 0x56, 0x4B, 0x4C, 0x44,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, number};
    return identifier;
}

// The OS disk is numbered one above its logical drive, so drive 0 becomes disk 1. The adapter's
// instanceId must already be set, as the disk is placed below it. Layout style and partitions are
// left to the caller.
std::shared_ptr<OsDisk> LogicalDriveDisk(DefaultMachine& parts, uint8_t logicalDrive) {
    std::shared_ptr<OsDisk> disk = AddOsDiskBelow(
        parts.machine->Os(), parts.controllerAdapter->info.instanceId, logicalDrive + 1u);
    disk->busType = 8; // RAID
    disk->vendor = "VASKSIM";
    disk->product = "LOGICAL VOLUME";
    disk->serial = "VKLD000" + std::to_string(logicalDrive);
    StorageIdentifier naa;
    naa.bytes = VolumeIdentifier(logicalDrive);
    disk->identifiers = {naa};
    disk->cylinders = 1000;
    // The leading 1000ull makes the whole product 64-bit; its 8,225,280,000 bytes would overflow
    // 32 bits.
    disk->length = 1000ull * 255 * 63 * 512;
    return disk;
}

// What the logical-drive read takes from a drive: a RAID level, geometry,
// 128-block stripes, a label and the volume identifier.
LogicalDriveInfoSpec DefaultInfo(uint8_t number, uint8_t faultTolerance, uint16_t dataDrives) {
    LogicalDriveInfoSpec info;
    info.signature = 0x5A5A0000u + number;
    info.faultTolerance = faultTolerance;
    info.distributionMode = 2;
    info.drivesForFaultTolerance = faultTolerance == 0 ? 0 : 1;
    info.stripeBlocks = 128;
    info.cylinders = 1000;
    info.heads = 255;
    info.sectors = 63;
    info.blocksPerDrive = 1000u * 255 * 63;
    // Mirroring (2) keeps half the drives for data, and parity (3) gives up one drive's worth.
    // With 16,065,000 blocks per drive, RAID 1 on two drives has 2 / 2 = 1 usable and 16,065,000
    // blocks, while RAID 5 on four has 4 - 1 = 3 usable and 48,195,000 blocks.
    uint16_t usableDrives = faultTolerance == 2 ? dataDrives / 2 : dataDrives - 1;
    info.blocksOnVolume = info.blocksPerDrive * usableDrives;
    std::string label = "Logical Drive " + std::to_string(number + 1);
    info.label = Bytes(label.begin(), label.end());
    info.page83 = VolumeIdentifier(number);
    return info;
}

// The controller-wide replies of the logical-drive read: no erase running,
// parity of every drive initialised, the controller cache serving all.
void AddDefaultControllerReplies(ArrayController& controller) {
    SenseReplyTable::Attach(controller, CONTROLLER_SENSE_ERASE_PROGRESS)
        ->Set(EraseStateReply(kMaxLogicalDrives, 20, {}));
    std::vector<SurfaceEntry> surface;
    for (uint8_t number = 0; number < kDefaultLogicalDriveCount; ++number) {
        surface.push_back({number, 0x05, 3600, 12, 0, 100});
    }
    SenseReplyTable::Attach(controller, CONTROLLER_SENSE_SURFACE_STATUS)
        ->Set(SurfaceStatusReply(kMaxLogicalDrives, 1446, surface));
    SenseReplyTable::Attach(controller, CONTROLLER_SENSE_CACHE_CONFIG)
        ->Set(CacheConfigStatusReply(kMaxLogicalDrives, 28, {}, 0), 0);
}

} // namespace

// Needs parts.machine, parts.controller and parts.controllerAdapter to be set, so it runs after
// the array controller has been added.
void AddDefaultLogicalDrives(DefaultMachine& parts) {
    ArrayController& controller = *parts.controller;
    parts.logicalDrives = LogicalDriveReplies::Attach(controller);

    // The disks of both arrays are default_machine_drives.h's.
    LogicalDriveSpec raid5;
    raid5.maxPhysicalDrives = kMaxPhysicalDrives;
    raid5.dataDrives = {0, 1, 2, 3};
    raid5.spareDrives = {4};
    // The same mode is passed to DefaultInfo below, which derives the usable capacity from it;
    // change both together.
    raid5.faultToleranceMode = 3;
    raid5.blocksPerDrive = 1000000;
    raid5.info = DefaultInfo(0, 3, 4);
    parts.logicalDrives->Set(0, raid5);

    LogicalDriveSpec raid1;
    raid1.maxPhysicalDrives = kMaxPhysicalDrives;
    raid1.dataDrives = {5, 6};
    raid1.faultToleranceMode = 2;
    raid1.blocksPerDrive = 1000000;
    raid1.info = DefaultInfo(1, 2, 2);
    parts.logicalDrives->Set(1, raid1);
    // The pairing is entered in both directions, so each mirror drive leads to its partner.
    parts.logicalDrives->SetPairs(1, {{5, 6}, {6, 5}});

    AddDefaultControllerReplies(controller);

    // Each drive also answers at the volume LUN the report gives it, as a
    // <logical-drive> of the machine description does: block transfers and
    // its device-identification page with the same NAA identifier.
    const uint64_t volumeBlocks[kDefaultLogicalDriveCount] = {raid5.info.blocksOnVolume,
                                                              raid1.info.blocksOnVolume};
    // The loop bound and the size of volumeBlocks come from the same constant. Raising it without
    // adding an initialiser above would leave a zero there and so a target of no blocks.
    for (uint8_t number = 0; number < kDefaultLogicalDriveCount; ++number) {
        controller.ReportLogicalDevice(LogicalDriveLun(number), VolumeIdentifier(number));
        auto target = std::make_shared<LogicalDrive>(volumeBlocks[number]);
        target->SetVolumeIdentifier(VolumeIdentifier(number));
        controller.AddLogicalDrive(number, target);
        // The adapter and the controller share one target object, so both routes reach the same
        // volume.
        parts.controllerAdapter->AddCissTarget(LogicalDriveLun(number), target);
    }

    std::shared_ptr<OsDisk> first = LogicalDriveDisk(parts, 0);
    first->layoutStyle = 0;
    Partition system;
    system.number = 1;
    system.start = 1048576;
    system.length = 100ull * 1048576;
    first->partitions = {system};
    std::shared_ptr<OsVolume> volume = parts.machine->Os().AddVolume("\\\\?\\Volume{0e7a0001}\\");
    volume->pathNames = {"C:\\"};
    // The extent repeats the partition's disk number, start and length, which is what links the
    // mounted volume to this disk.
    volume->extents = {{first->Number(), system.start, system.length}};

    std::shared_ptr<OsDisk> second = LogicalDriveDisk(parts, 1);
    second->layoutStyle = 1;
    Partition reserved, data;
    reserved.number = 1;
    // Byte 17408 is sector 34 (34 * 512), the first one free after a standard GPT header and its
    // entries. The partition ends at 16,794,624, below the data partition's start at 32 MiB.
    reserved.start = 17408;
    reserved.length = 16ull * 1048576;
    reserved.gptType = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                        0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    data.number = 2;
    data.start = 32ull * 1048576;
    data.length = 200ull * 1048576;
    data.gptType.fill(0xDA);
    data.gptId.fill(0x02);
    second->partitions = {reserved, data};
}

} // namespace Sim
} // namespace Platform
