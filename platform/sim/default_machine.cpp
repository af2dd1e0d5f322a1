/*
 * Assembles a simulated machine from an array controller with its enclosures and a CSMI adapter
 * with two cascaded expanders. Each builder adds its adapter to parts.machine and records the
 * pieces in the shared DefaultMachine, so the machine must exist before either runs. The copy
 * number feeds device paths, PCI locations, serials and addresses, which keeps repeated sets
 * apart. The single machine also gets logical drives; the copies do not.
 */
#include "platform/sim/default_machine.h"

#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/default_machine_arrays.h"
#include "platform/sim/enclosure/controller_sep_records.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Platform {
namespace Sim {

namespace {

// A text with a number in it (copy 0 of the machine gives its own texts).
std::string Numbered(const char* format, unsigned number) {
    // snprintf cuts the result at 63 characters. Each format passed in must take exactly one
    // unsigned number.
    char text[64];
    std::snprintf(text, sizeof(text), format, number);
    return text;
}

// High and Low split the copy number over two address bytes: copy 258 gives 1 and 2. Addresses
// stay distinct for copies up to 65535.
uint8_t High(unsigned copy) { return static_cast<uint8_t>(copy >> 8); }
uint8_t Low(unsigned copy) { return static_cast<uint8_t>(copy); }

ScsiIdentity SepIdentity(const std::string& product, const std::string& revision) {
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

DrivePhySpec DetachedPhy() {
    DrivePhySpec phy;
    phy.connectedType = 0xFF;
    return phy;
}

// The array controller: what controller discovery and the controller read
// need, with multipath support (bit 17 of dwYetMoreControllerFlags) and
// three enclosures. Copy `copy` of it has its own path, node, slot, serials
// and WWIDs (copy 0 is the default machine's).
void AddArrayController(DefaultMachine& parts, unsigned copy, bool withLogicalDrives) {
    // Controllers take the even Scsi numbers and host bus adapters the odd ones: copy 1 gets Scsi2
    // here and Scsi3 there.
    auto adapter = parts.machine->AddAdapter(DriverKind::ArrayController,
                                             Numbered("\\\\.\\Scsi%u:", 2 * copy));
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = Numbered("PCI\\VEN_E7A0&DEV_0B21\\4&%u", 2 * copy + 1);
    adapter->info.service = "QZCISSS3";
    adapter->info.description = "Array controller";
    // Bus numbers step by 4 from 5 here and from 7 in the other adapter, so copy 1 uses 9 and 11
    // and none collide.
    adapter->info.location = Numbered("PCI bus %u, device 0, function 0", 5 + 4 * copy);
    adapter->info.uiNumber = 2 + 4 * copy;
    adapter->csmi.status = 1;
    auto controller = std::make_shared<ArrayController>();
    Bytes identify = IdentifyControllerReply(64, 256);
    std::memcpy(&identify[5], "1.00", 4);
    std::memcpy(&identify[9], "0.90", 4);
    // 0x00020000 is bit 17, the multipath flag.
    PutReply32(identify, 184, 0x00100000u | 0x00020000u);
    PutReply32(identify, 240, 300);
    SetEnclosureCount(identify, 3);
    // The count must match the logical drives really added, so a controller built without them
    // reports 0.
    identify[kIdentifyConfiguredLogicalDrives] = withLogicalDrives ? kDefaultLogicalDriveCount : 0;
    controller->SetIdentifyController(identify);
    adapter->AddCissTarget(LunAddress{}, controller);

    Bytes subsystem(2048, 0);
    subsystem[492] = 2;
    subsystem[493] = 1;
    // Set without a key stores the reply for any unit and any parameter. The table outlives this
    // statement because the controller's handler holds it.
    SenseReplyTable::Attach(*controller, 0x66)->Set(subsystem);
    SenseReplyTable::Attach(*controller, 0x64)->Set(Bytes(512, 0));
    Bytes cache(512, 0);
    PutReply32(cache, 16, 512);
    // Only parameter 0 has a reply, for any unit; another parameter gets the table's ILLEGAL
    // REQUEST.
    SenseReplyTable::Attach(*controller, 0xC1)->Set(cache, kAnyUnit, 0);
    Bytes surface(8192, 0);
    PutReply16(surface, 100, 1);
    SenseReplyTable::Attach(*controller, 0x70)->Set(surface);
    SenseReplyTable::Attach(*controller, 0x72)->Set(Bytes(512, 0));

    parts.controllerAdapter = adapter;
    parts.controller = controller;
    parts.boxes = EnclosureBoxes::Attach(*controller);
    // The records come before the processors, the drives and the expander, which are all handed
    // this same object.
    parts.records = PhysicalDriveRecords::Attach(*controller);
    // The controller keeps its parts: the machine alone keeps them answering.
    parts.seps = ControllerSeps::Attach(*adapter, *controller, parts.records);

    BoxSpec shelf;
    // A shelf reports its processors' product, as the CSMI side finds it.
    shelf.product = "SEP-PRODUCT-02  ";
    shelf.revision = "1.10";
    shelf.physicalBox = 1;
    shelf.chassisSerial = Numbered("VKSHELF%02u", copy + 1);
    shelf.connectionFlags = 0x0001;
    shelf.validAlarmBits = 0x0B;
    shelf.physicalPort = "1E";
    shelf.bayCount = 24;
    shelf.sepNumbers = {16, 17};
    shelf.sepTypes = {6, 6};
    shelf.expanderNumbers = {32};
    shelf.pathPresentMap = 0x03;
    shelf.pathPorts = {"1E", "2E"};
    shelf.pathBoxes = {1, 1};
    parts.boxes->Set(0, shelf);

    // Starting from a copy of the shelf keeps its revision, chassis serial, port, bay count and
    // path ports. Whatever must differ is overwritten or cleared below, so a new field set on the
    // shelf also reaches this box.
    BoxSpec second = shelf;
    second.product = "SEP-PRODUCT-01  ";
    second.physicalBox = 2;
    second.sepNumbers.clear();
    second.sepTypes.clear();
    second.expanderNumbers.clear();
    second.pathBoxes = {2, 2};
    parts.boxes->Set(1, second);

    // This box starts from a fresh BoxSpec and inherits nothing from the shelves.
    BoxSpec backplane;
    backplane.product = "BP-8SFF         ";
    backplane.revision = "2.04";
    backplane.physicalBox = 3;
    // Copy 0 gives VKBP0002 and copy 1 gives VKBP0004, so the serials of the copies differ.
    backplane.chassisSerial = Numbered("VKBP%04u", 2 * copy + 2);
    backplane.physicalPort = "1I";
    backplane.bayCount = 8;
    backplane.sepTypes = {5};
    backplane.picApplication = 4;
    backplane.picBootloader = 1;
    backplane.picProduct = "PIC-8SFF";
    parts.boxes->Set(2, backplane);

    // The flash pass-through reaches the drives' carriers and box 2's
    // backplane controller, whose new version shows in the box's record;
    // the NVRAMs of buses 0 and 1 (boxes 0 and 1 report bays) and id 8.
    parts.drives = ControllerDrives::Attach(*adapter, *controller, parts.records);
    parts.flash = FlashPassThrough::Attach(*controller);
    parts.flash->SetCarriers(parts.drives);
    // The pass-through starts with the version already put in the box's record, so both agree
    // before the first flash.
    parts.flash->AddBoxBackplane(2, backplane.picApplication, parts.boxes);
    parts.nvram = ControllerNvram::Attach(*controller);

    struct Processor {
        uint16_t number;
        uint8_t boxIndex, box;
        const char* port;
        const char* product;
        const char* revision;
        uint8_t activePath;
    };
    // Numbers 16 and 17 repeat the shelf's sepNumbers and the attached indexes of the expander's
    // phys below; change them together.
    const Processor processors[] = {
        {16, 0, 1, "1E", "SEP-PRODUCT-02  ", "1.50", 0},
        {17, 0, 1, "2E", "SEP-PRODUCT-02  ", "1.50", 1},
        {18, 1, 2, "1E", "SEP-PRODUCT-01  ", "1.40", 0},
        {19, 0xFF, 3, "1I", "SEP-PRODUCT-01  ", "1.40", 0},
    };
    for (const Processor& p : processors) {
        ControllerSepPlacement placement;
        placement.product = p.product;
        placement.port = p.port;
        placement.box = p.box;
        placement.boxIndex = p.boxIndex;
        // The last byte is the processor number and the one before it is 0x10, while the expander
        // uses 0x20 there, so their addresses cannot clash within a copy.
        placement.wwid = {0x50, 0x01, 0x43, 0x80, High(copy), Low(copy), 0x10, static_cast<uint8_t>(p.number)};
        placement.pathMap = 0x03;
        placement.activePath = p.activePath;
        // Only the last row has box index 0xFF, and it is the one given the internal port pair.
        placement.pathPorts = p.boxIndex == 0xFF ? "1I2I" : "1E2E";
        placement.pathBoxes = {p.box, p.box};
        auto sep = std::make_shared<Sep>(SepIdentity(p.product, p.revision));
        parts.seps->Add(p.number, sep, placement);
        // The map shares the processor with the controller's side, so a change made through it
        // shows in the answers. Keys repeat for each copy, and a later copy replaces the earlier
        // entries.
        parts.controllerSeps[p.number] = sep;
    }

    ControllerExpanderSpec expander;
    expander.number = 32;
    expander.boxIndex = 0;
    expander.box = 1;
    expander.port = "1E";
    expander.product = "EXP-24-SAS      ";
    expander.firmware = "3.02";
    expander.wwid = SasAddress{0x50, 0x01, 0x43, 0x80, High(copy), Low(copy), 0x20, 0x20};
    // The first two phys point at processors 16 and 17, added by the loop above; the third has
    // nothing attached.
    expander.phys = {AttachedPhy(6, 16), AttachedPhy(6, 17), DetachedPhy()};
    AddControllerExpander(*controller, *parts.records, expander);
}

// The CSMI adapter: an expander on phy 0 and one cascaded below it, each
// with a SEP and four drives. Copies as for the array controller.
void AddHostBusAdapter(DefaultMachine& parts, unsigned copy) {
    auto hba = parts.machine->AddAdapter(DriverKind::CsmiHba, Numbered("\\\\.\\Scsi%u:", 2 * copy + 1));
    hba->info.vendorId = 0x1000;
    hba->info.deviceId = 0x0087;
    hba->info.subsystemVendorId = 0xE7A1;
    hba->info.subsystemDeviceId = 0xA003;
    hba->info.instanceId = Numbered("PCI\\VEN_1000&DEV_0087\\4&%u", 2 * copy + 2);
    hba->info.service = "ALSAS2";
    hba->info.description = "SAS adapter";
    hba->info.location = Numbered("PCI bus %u, device 0, function 0", 7 + 4 * copy);
    hba->info.uiNumber = 4 + 4 * copy;
    hba->csmi.serialNumber = Numbered("VKHBA%04u", copy + 1);
    hba->csmi.pciBus = static_cast<uint8_t>(7 + 4 * copy);
    parts.hba = hba;

    struct Level {
        const char* product;
        const char* revision;
    };
    const Level levels[] = {
        {"SEP-PRODUCT-02  ", "1.50"},
        {"SEP-PRODUCT-01  ", "1.40"},
    };
    // Null on the first pass only, which is how the loop tells the top expander from the cascaded
    // one.
    std::shared_ptr<SasExpander> above;
    for (unsigned level = 1; level <= 2; ++level) {
        const Level& l = levels[level - 1];
        // The level goes into every address below, keeping the two expanders and their devices
        // apart.
        const uint8_t tag = static_cast<uint8_t>(level);
        auto expander = std::make_shared<SasExpander>(
            SasAddress{0x50, 0x0A, 0x0B, 0x50, High(copy), Low(copy), 0, tag}, 16);
        auto sep = std::make_shared<Sep>(SepIdentity(l.product, l.revision));
        ScsiReply serial;
        // Two serials per copy: VKCS0001 and VKCS0002 for copy 0, VKCS0003 and VKCS0004 for copy
        // 1.
        serial.data = UnitSerialNumberPage(Numbered("VKCS%04u", 2 * copy + level));
        // 0x12 is INQUIRY and 0x80 the unit serial number page, so the processor answers that page
        // with this serial.
        sep->SetReply(0x12, 0x80, serial);
        expander->AttachDevice(0, SasAddress{0x50, 0x0A, 0x0B, 0x5E, High(copy), Low(copy), 0, tag}, sep);
        for (uint8_t drive = 0; drive < 4; ++drive) {
            ScsiIdentity disk;
            disk.vendor = "VASKSIM";
            disk.product = "SAS DISK 1200";
            disk.revision = "A100";
            // The drives take phys 1 to 4, since phy 0 holds the processor; phy 12 stays free for
            // the cascaded expander.
            expander->AttachDevice(static_cast<uint8_t>(1 + drive),
                                   SasAddress{0x50, 0x0A, 0x0B, 0xD0, High(copy), Low(copy), tag, drive},
                                   std::make_shared<ScsiDevice>(disk));
        }
        // Level 1 hangs on the adapter's phy 0 and level 2 on phy 12 of level 1.
        if (above) {
            above->AttachExpander(12, expander);
        } else {
            hba->AttachExpander(0, expander);
        }
        parts.adapterSeps[level] = sep;
        parts.expanders.push_back(expander);
        above = expander;
    }
}

} // namespace

DefaultMachine BuildDefaultMachine() {
    DefaultMachine parts;
    parts.machine = std::make_shared<Machine>();
    // Passing true makes the identify data announce the logical drives that the next call adds;
    // keep the two calls together.
    AddArrayController(parts, 0, true);
    AddDefaultLogicalDrives(parts);
    AddHostBusAdapter(parts, 0);
    return parts;
}

std::shared_ptr<Machine> BuildDefaultMachineCopies(unsigned copies) {
    DefaultMachine parts;
    parts.machine = std::make_shared<Machine>();
    // The copies leave out the logical drives (and their OS disks, whose
    // volume names one machine has once).
    for (unsigned copy = 0; copy < copies; ++copy) {
        AddArrayController(parts, copy, false);
        AddHostBusAdapter(parts, copy);
    }
    // Only the machine leaves this function, and the other parts are released with the local
    // struct. Zero copies give a machine without adapters.
    return parts.machine;
}

} // namespace Sim
} // namespace Platform
