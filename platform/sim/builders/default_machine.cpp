#include "platform/sim/builders/default_machine.h"

#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/builders/default_machine_arrays.h"
#include "platform/sim/builders/default_machine_drives.h"
#include "platform/sim/enclosure/controller_sep_records.h"
#include "platform/sim/builders/machine_parts.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Platform {
namespace Sim {

namespace {

// A text with a number in it (copy 0 of the machine gives its own texts).
std::string Numbered(const char* format, unsigned number) {
    char text[64];
    std::snprintf(text, sizeof(text), format, number);
    return text;
}

uint8_t High(unsigned copy) { return static_cast<uint8_t>(copy >> 8); }
uint8_t Low(unsigned copy) { return static_cast<uint8_t>(copy); }

// The array controller: what controller discovery and the controller read
// need, with multipath support (bit 17 of dwYetMoreControllerFlags) and
// three enclosures. Copy `copy` of it has its own path, node, slot, serials
// and WWIDs (copy 0 is the default machine's).
void AddArrayController(DefaultMachine& parts, unsigned copy, bool withLogicalDrives) {
    auto adapter = parts.machine->AddAdapter(DriverKind::ArrayController,
                                             Numbered("\\\\.\\Scsi%u:", 2 * copy));
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = Numbered("PCI\\VEN_E7A0&DEV_0B21\\4&%u", 2 * copy + 1);
    adapter->info.service = "QZCISSS3";
    adapter->info.description = "Array controller";
    adapter->info.location = Numbered("PCI bus %u, device 0, function 0", 5 + 4 * copy);
    adapter->info.uiNumber = 2 + 4 * copy;
    adapter->csmi.status = 1;
    auto controller = std::make_shared<ArrayController>();
    Bytes identify =
        SetControllerReplies(*controller, 3, withLogicalDrives ? kDefaultLogicalDriveCount : 0);
    adapter->AddCissTarget(LunAddress{}, controller);

    parts.controllerAdapter = adapter;
    parts.controller = controller;
    static_cast<ControllerParts&>(parts) = AttachControllerParts(*adapter, *controller);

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
    parts.boxes->Set(0, WithBoxDrives(BusParametersRecord(shelf), DefaultCageDrives()));

    BoxSpec second = shelf;
    second.product = "SEP-PRODUCT-01  ";
    second.physicalBox = 2;
    second.sepNumbers.clear();
    second.sepTypes.clear();
    second.expanderNumbers.clear();
    second.pathBoxes = {2, 2};
    parts.boxes->Set(1, second);

    BoxSpec backplane;
    backplane.product = "BP-8SFF         ";
    backplane.revision = "2.04";
    backplane.physicalBox = 3;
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
    parts.flash->AddBoxBackplane(2, backplane.picApplication, parts.boxes);

    struct Processor {
        uint16_t number;
        uint8_t boxIndex, box;
        const char* port;
        const char* product;
        const char* revision;
        uint8_t activePath;
    };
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
        placement.wwid = {0x50, 0x01, 0x43, 0x80, High(copy), Low(copy), 0x10, static_cast<uint8_t>(p.number)};
        placement.pathMap = 0x03;
        placement.activePath = p.activePath;
        placement.pathPorts = p.boxIndex == 0xFF ? "1I2I" : "1E2E";
        placement.pathBoxes = {p.box, p.box};
        auto sep = std::make_shared<Sep>(SepIdentityOf(p.product, p.revision));
        parts.seps->Add(p.number, sep, placement);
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
    expander.phys = {AttachedPhy(6, 16), AttachedPhy(6, 17), DetachedPhy()};
    AddControllerExpander(*controller, *parts.records, expander);

    AddDefaultControllerDrives(parts, identify, copy);
    controller->SetIdentifyController(identify);
}

// The CSMI adapter: an expander on phy 0, one cascaded below it, each with
// a SEP and four drives, and a third cascaded below the second with a SEP
// only (a product flashed by download-then-activate). Copies as for the
// array controller.
void AddHostBusAdapter(DefaultMachine& parts, unsigned copy) {
    CsmiAdapterNode node;
    node.path = Numbered("\\\\.\\Scsi%u:", 2 * copy + 1);
    node.instanceId = Numbered("PCI\\VEN_E7A3&DEV_0087\\4&%u", 2 * copy + 2);
    node.serialNumber = Numbered("VKHBA%04u", copy + 1);
    node.pciBus = static_cast<uint8_t>(7 + 4 * copy);
    node.uiNumber = 4 + 4 * copy;
    auto hba = AddCsmiAdapter(*parts.machine, node);
    parts.hba = hba;

    std::vector<CascadeLevel> levels(3);
    levels[0].product = "SEP-PRODUCT-02  ";
    levels[0].revision = "1.50";
    levels[1].product = "SEP-PRODUCT-01  ";
    levels[1].revision = "1.40";
    levels[2].product = "SEP-PRODUCT-20  ";
    levels[2].revision = "1.30";
    levels[2].disks = 0;
    for (unsigned level = 1; level <= levels.size(); ++level) {
        levels[level - 1].serial = Numbered("VKCS%04u", static_cast<unsigned>(levels.size()) * copy + level);
    }
    CascadeParts cascade = AddExpanderCascade(*hba, 0, copy, levels);
    for (unsigned level = 1; level <= levels.size(); ++level) {
        parts.adapterSeps[level] = cascade.seps[level - 1];
    }
    parts.expanders = cascade.expanders;
}

} // namespace

DefaultMachine BuildDefaultMachine() {
    DefaultMachine parts;
    parts.machine = std::make_shared<Machine>();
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
    return parts.machine;
}

} // namespace Sim
} // namespace Platform
