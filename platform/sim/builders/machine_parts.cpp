/*
 * Builds the simulated hardware that several machines share and hands back the objects so a caller
 * can go on extending them. On the array controller side, fixed reply blocks are registered for
 * the controller's own commands, and a set of part objects is then attached that shares one table
 * of drive records. On the CSMI side, an adapter node is filled in and chains of expanders are
 * hung on its phys, with each SEP and disk given its inquiry pages before it is attached.
 * Addresses and serials are derived from the cascade number, level and disk, so the same arguments
 * give the same identities.
 */
#include "platform/sim/builders/machine_parts.h"

#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/enclosure/controller_sep_records.h"

#include <cstdio>
#include <cstring>

namespace Platform {
namespace Sim {

ScsiIdentity SepIdentityOf(const std::string& product, const std::string& revision) {
    ScsiIdentity identity;
    identity.vendor = "VASKSIM";
    identity.product = product;
    identity.revision = revision;
    return identity;
}

DrivePhySpec AttachedPhy(uint8_t type, uint16_t index) {
    DrivePhySpec phy;
    phy.connectedType = type;
    phy.attachedIndex = index;
    phy.negotiatedLogical = 0x0B;
    phy.negotiatedPhysical = 0x0B;
    phy.maxRate = 0x0B;
    return phy;
}

// Only the type 0xFF marks the phy as empty; index and rates keep the defaults of DrivePhySpec.
DrivePhySpec DetachedPhy() {
    DrivePhySpec phy;
    phy.connectedType = 0xFF;
    return phy;
}

void AttachWorkingControllerSenses(ArrayController& controller) {
    Bytes subsystem(2048, 0);
    subsystem[492] = 2;
    subsystem[493] = 1;
    SenseReplyTable::Attach(controller, 0x66)->Set(subsystem);
    SenseReplyTable::Attach(controller, 0x64)->Set(Bytes(512, 0));
    // Unlike the other senses here, this one is registered with an explicit unit and parameter.
    SenseReplyTable::Attach(controller, 0xC1)->Set(WorkingCacheStatusReply(), kAnyUnit, 0);
    Bytes surface(8192, 0);
    PutReply16(surface, 100, 1);
    SenseReplyTable::Attach(controller, 0x70)->Set(surface);
    SenseReplyTable::Attach(controller, 0x72)->Set(Bytes(512, 0));
}

Bytes WorkingCacheStatusReply() {
    Bytes cache(512, 0);
    PutReply32(cache, 16, 512);
    return cache;
}

// The returned bytes are the caller's own, so drive maps added to them reach the controller only
// through another SetIdentifyController.
Bytes SetControllerReplies(ArrayController& controller, uint8_t enclosures, uint8_t logicalDrives) {
    Bytes identify = IdentifyControllerReply(64, 256);
    // Exactly four characters are copied, without a terminator: the two firmware fields are
    // adjacent, bytes 5-8 and 9-12.
    std::memcpy(&identify[5], "1.00", 4);
    std::memcpy(&identify[9], "0.90", 4);
    PutReply32(identify, 184, 0x00100000u | 0x00020000u);
    PutReply32(identify, 240, 300);
    SetEnclosureCount(identify, enclosures);
    identify[kIdentifyConfiguredLogicalDrives] = logicalDrives;
    controller.SetIdentifyController(identify);

    AttachWorkingControllerSenses(controller);
    return identify;
}

// Order matters: the records must exist before the SEPs and drives that are given them, and the
// drives before the flash pass-through takes them as carriers.
ControllerParts AttachControllerParts(Adapter& adapter, ArrayController& controller) {
    ControllerParts parts;
    parts.boxes = EnclosureBoxes::Attach(controller);
    parts.records = PhysicalDriveRecords::Attach(controller);
    // The controller keeps its parts, so the machine alone keeps them answering.
    parts.seps = ControllerSeps::Attach(adapter, controller, parts.records);
    parts.drives = ControllerDrives::Attach(adapter, controller, parts.records);
    parts.flash = FlashPassThrough::Attach(controller);
    parts.flash->SetCarriers(parts.drives);
    parts.nvram = ControllerNvram::Attach(controller);
    return parts;
}

std::shared_ptr<Adapter> AddCsmiAdapter(Machine& machine, const CsmiAdapterNode& node) {
    auto hba = machine.AddAdapter(DriverKind::CsmiHba, node.path);
    hba->info.vendorId = 0xE7A3;
    hba->info.deviceId = 0x0087;
    hba->info.subsystemVendorId = 0xE7A1;
    hba->info.subsystemDeviceId = 0xA003;
    hba->info.instanceId = node.instanceId;
    hba->info.service = "ALSAS2";
    hba->info.description = "SAS adapter";
    char location[64];
    std::snprintf(location, sizeof(location), "PCI bus %u, device 0, function 0", node.pciBus);
    hba->info.location = location;
    hba->info.uiNumber = node.uiNumber;
    hba->csmi.serialNumber = node.serialNumber;
    // The same bus number is in the location text above, so the two views of the adapter agree.
    hba->csmi.pciBus = node.pciBus;
    return hba;
}

void MakeAdapterDisk(ScsiDevice& disk, const SasAddress& address, const std::string& serial) {
    ScsiReply pages;
    // Byte 3 counts the page codes that follow; a page added below needs its code here and a
    // higher count.
    pages.data = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
    disk.SetReply(0x12, 0x00, pages);
    ScsiReply unitSerial;
    unitSerial.data = UnitSerialNumberPage(serial);
    disk.SetReply(0x12, 0x80, unitSerial);
    ScsiReply identification;
    // The page length 12 is the 4-byte designator header plus the 8 address bytes appended next.
    identification.data = {0x00, 0x83, 0x00, 12, 0x01, 0x03, 0x00, 0x08};
    identification.data.insert(identification.data.end(), address.begin(), address.end());
    disk.SetReply(0x12, 0x83, identification);
    ScsiReply capacity;
    // Big-endian last block address 0x8BBA0C2F, then block size 0x200: 2344225840 blocks of 512
    // bytes, about 1.2 TB.
    capacity.data = {0x8B, 0xBA, 0x0C, 0x2F, 0x00, 0x00, 0x02, 0x00};
    disk.SetReply(0x25, kNoPage, capacity);
}

CascadeParts AddExpanderCascade(Adapter& hba, uint8_t hbaPhy, unsigned number,
                                const std::vector<CascadeLevel>& levels) {
    // Only the low 16 bits of the number reach the addresses, so 65536 would repeat the addresses
    // of cascade 0.
    const uint8_t high = static_cast<uint8_t>(number >> 8);
    const uint8_t low = static_cast<uint8_t>(number);
    CascadeParts parts;
    for (size_t level = 0; level < levels.size(); ++level) {
        const CascadeLevel& l = levels[level];
        const uint8_t tag = static_cast<uint8_t>(level + 1);
        auto expander = std::make_shared<SasExpander>(SasAddress{0x50, 0x0A, 0x0B, 0x50, high, low, 0, tag}, 16);
        auto sep = std::make_shared<Sep>(SepIdentityOf(l.product, l.revision));
        ScsiReply serial;
        serial.data = UnitSerialNumberPage(l.serial);
        sep->SetReply(0x12, 0x80, serial);
        expander->AttachDevice(0, SasAddress{0x50, 0x0A, 0x0B, 0x5E, high, low, 0, tag}, sep);
        for (unsigned drive = 0; drive < l.disks; ++drive) {
            ScsiIdentity disk;
            disk.vendor = "VASKSIM";
            disk.product = "SAS DISK 1200";
            disk.revision = "A100";
            const SasAddress address{0x50, 0x0A, 0x0B, 0xD0, high, low, tag, static_cast<uint8_t>(drive)};
            auto device = std::make_shared<ScsiDevice>(disk);
            // Cascade 0's serials read VKCD<level><disk>; another's carry its number.
            const std::string numberTag = number == 0 ? "" : std::to_string(number) + "-";
            // Level 2, disk 3 reads VKCD23 in cascade 0 and VKCD5-23 in cascade 5.
            MakeAdapterDisk(*device, address,
                            "VKCD" + numberTag + std::to_string(tag) + std::to_string(drive));
            // Disks start at phy 1 because the SEP holds phy 0. Eleven disks fill phys 1-11; a
            // level with another below it must stop there, since phy 12 carries the next expander.
            expander->AttachDevice(static_cast<uint8_t>(1 + drive), address, device);
        }
        if (parts.expanders.empty()) {
            hba.AttachExpander(hbaPhy, expander);
        } else {
            parts.expanders.back()->AttachExpander(12, expander);
        }
        // Added only after the linking above, so that back() there is still the parent level and
        // an empty list still means the top one.
        parts.expanders.push_back(expander);
        parts.seps.push_back(sep);
    }
    return parts;
}

} // namespace Sim
} // namespace Platform
