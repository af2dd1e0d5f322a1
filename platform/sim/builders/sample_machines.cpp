#include "platform/sim/builders/sample_machines.h"

#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/enclosure/controller_sep_records.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/builders/machine_parts.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/os_devices/os_disks.h"
#include "platform/sim/adapters/sas_expander.h"

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace Platform {
namespace Sim {

namespace {

constexpr uint16_t kFirstShelfSep = 16;
constexpr uint16_t kBackplaneSep = 40;
constexpr uint16_t kFirstShelfExpander = 48;
// How long a processor that activates its image is away before it answers
// again: well within the flash's wait before it looks for it.
constexpr int64_t kActivationAwayMs = 30000;

std::string Text(const char* format, unsigned a, unsigned b = 0) {
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

uint8_t High(unsigned number) { return static_cast<uint8_t>(number >> 8); }
uint8_t Low(unsigned number) { return static_cast<uint8_t>(number); }

struct Processor {
    const char* product; // 16 characters
    const char* revision;
    bool activates; // leaves for a while after it activates an image
};

struct ShelfPlan {
    std::vector<Processor> processors; // one or two: the shelf's SEPs
};

// One array controller: its shelves (boxes 0, 1, ...), each with an
// expander listing its SEPs, and the processor of the controller's own
// backplane (box index 0xFF, in the box after the shelves).
struct ControllerPlan {
    unsigned adapter;    // the adapter's number: path "\\.\Scsi<n>:", node, slot, bus
    unsigned controller; // the controller's number: serials and WWIDs
    std::vector<ShelfPlan> shelves;
    Processor backplane;
};

std::shared_ptr<Adapter> AddControllerAdapter(Machine& machine, unsigned number) {
    auto adapter = machine.AddAdapter(DriverKind::ArrayController, Text("\\\\.\\Scsi%u:", number));
    adapter->info.vendorId = 0xE7A0;
    adapter->info.deviceId = 0x0B21;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = 0x3101;
    adapter->info.instanceId = Text("PCI\\VEN_E7A0&DEV_0B21\\5&%u", number + 1);
    adapter->info.service = "QZCISSS3";
    adapter->info.description = "Array controller";
    adapter->info.location = Text("PCI bus %u, device 0, function 0", 5 + 2 * number);
    adapter->info.uiNumber = 2 + number;
    adapter->csmi.status = 1;
    return adapter;
}

void AddController(Machine& machine, const ControllerPlan& plan) {
    auto adapter = AddControllerAdapter(machine, plan.adapter);
    auto controller = std::make_shared<ArrayController>();
    const unsigned shelves = static_cast<unsigned>(plan.shelves.size());
    SetControllerReplies(*controller, static_cast<uint8_t>(shelves + 1), 0);
    adapter->AddCissTarget(LunAddress{}, controller);
    ControllerParts parts = AttachControllerParts(*adapter, *controller);

    const unsigned c = plan.controller;
    auto place = [&](uint16_t number, const Processor& processor, uint8_t boxIndex, uint8_t box,
                     const std::string& port, const std::string& otherPort, uint8_t activePath) {
        ControllerSepPlacement placement;
        placement.product = processor.product;
        placement.port = port;
        placement.box = box;
        placement.boxIndex = boxIndex;
        placement.wwid = {0x50, 0x01, 0x43, 0x80, High(c), Low(c), 0x10, Low(number)};
        placement.pathMap = 0x03;
        placement.activePath = activePath;
        placement.pathPorts = port + otherPort;
        placement.pathBoxes = {box, box};
        parts.seps->Add(number, std::make_shared<Sep>(SepIdentityOf(processor.product, processor.revision)),
                        placement);
        if (processor.activates) {
            parts.seps->ScriptRestart(number, kActivationAwayMs);
        }
    };

    for (unsigned s = 0; s < shelves; ++s) {
        const ShelfPlan& shelf = plan.shelves[s];
        const uint8_t box = static_cast<uint8_t>(s + 1);
        const std::string port = Text("%uE", 1 + s % 4);
        const std::string otherPort = Text("%uE", 5 + s % 4);
        BoxSpec spec;
        // A shelf reports its processors' product, as the CSMI side finds it.
        spec.product = shelf.processors.front().product;
        spec.revision = "1.10";
        spec.physicalBox = box;
        spec.chassisSerial = Text("VKC%02uSH%02u", c + 1, s + 1);
        spec.connectionFlags = 0x0001;
        spec.validAlarmBits = 0x0B;
        spec.physicalPort = port;
        spec.bayCount = 24;
        spec.pathPresentMap = 0x03;
        spec.pathPorts = {port, otherPort};
        spec.pathBoxes = {box, box};
        const uint16_t expanderNumber = static_cast<uint16_t>(kFirstShelfExpander + s);
        ControllerExpanderSpec expander;
        expander.number = expanderNumber;
        expander.boxIndex = static_cast<uint8_t>(s);
        expander.box = box;
        expander.port = port;
        expander.product = "EXP-24-SAS      ";
        expander.firmware = "3.02";
        expander.wwid = SasAddress{0x50, 0x01, 0x43, 0x80, High(c), Low(c), 0x20, Low(expanderNumber)};
        for (size_t p = 0; p < shelf.processors.size(); ++p) {
            const uint16_t number = static_cast<uint16_t>(kFirstShelfSep + 2 * s + p);
            spec.sepNumbers.push_back(number);
            spec.sepTypes.push_back(6);
            expander.phys.push_back(AttachedPhy(6, number));
            place(number, shelf.processors[p], static_cast<uint8_t>(s), box, port, otherPort,
                  static_cast<uint8_t>(p % 2));
        }
        expander.phys.push_back(DetachedPhy());
        spec.expanderNumbers = {expanderNumber};
        parts.boxes->Set(static_cast<uint8_t>(s), spec);
        AddControllerExpander(*controller, *parts.records, expander);
    }

    // The controller's own backplane, listed after the shelves.
    const uint8_t backplaneBox = static_cast<uint8_t>(shelves + 1);
    BoxSpec backplane;
    backplane.product = "BP-8SFF         ";
    backplane.revision = "2.04";
    backplane.physicalBox = backplaneBox;
    backplane.chassisSerial = Text("VKC%02uBP%02u", c + 1, 1);
    backplane.physicalPort = "1I";
    backplane.bayCount = 8;
    backplane.sepTypes = {5};
    parts.boxes->Set(static_cast<uint8_t>(shelves), backplane);
    place(kBackplaneSep, plan.backplane, 0xFF, backplaneBox, "1I", "2I", 0);
}

// A cascade of the sample machines: a SEP and `disks` disks per level.
void AddCascade(Adapter& hba, uint8_t hbaPhy, unsigned cascade, const std::vector<Processor>& processors,
                unsigned disks) {
    std::vector<CascadeLevel> levels;
    for (size_t level = 0; level < processors.size(); ++level) {
        CascadeLevel l;
        l.product = processors[level].product;
        l.revision = processors[level].revision;
        l.serial = Text("VKCS%04u%02u", cascade + 1, static_cast<unsigned>(level + 1));
        l.disks = disks;
        levels.push_back(l);
    }
    AddExpanderCascade(hba, hbaPhy, cascade, levels);
}

std::shared_ptr<Adapter> AddSampleCsmiAdapter(Machine& machine, unsigned number) {
    CsmiAdapterNode node;
    node.path = Text("\\\\.\\Scsi%u:", number);
    node.instanceId = Text("PCI\\VEN_E7A3&DEV_0087\\5&%u", number + 1);
    node.serialNumber = Text("VKHBA%04u", number + 1);
    node.pciBus = static_cast<uint8_t>(5 + 2 * number);
    node.uiNumber = 2 + number;
    return AddCsmiAdapter(machine, node);
}

std::shared_ptr<ScsiDisk> SampleDisk() {
    ScsiIdentity identity;
    identity.vendor = "VASKSIM";
    identity.product = "SAS DISK 1200";
    identity.revision = "A100";
    return std::make_shared<ScsiDisk>(identity);
}

// A plain adapter of the mixed machine: node fields only.
std::shared_ptr<Adapter> AddPlainAdapter(Machine& machine, DriverKind kind, unsigned number,
                                         uint16_t vendor, uint16_t device, const char* service,
                                         const char* description) {
    auto adapter = machine.AddAdapter(kind, Text("\\\\.\\Scsi%u:", number));
    adapter->info.vendorId = vendor;
    adapter->info.deviceId = device;
    adapter->info.subsystemVendorId = 0xE7A1;
    adapter->info.subsystemDeviceId = static_cast<uint16_t>(0xB000 + number);
    char instance[64];
    std::snprintf(instance, sizeof(instance), "PCI\\VEN_%04X&DEV_%04X\\5&%u", vendor, device, number + 1);
    adapter->info.instanceId = instance;
    adapter->info.service = service;
    adapter->info.description = description;
    adapter->info.location = Text("PCI bus %u, device 0, function 0", 5 + 2 * number);
    adapter->info.uiNumber = 2 + number;
    return adapter;
}

// Bus types of the OS's storage-device descriptor.
constexpr uint32_t kBusTypeSas = 10;
constexpr uint32_t kBusTypeSata = 11;
constexpr uint32_t kBusTypeNvme = 17;

// An OS disk below the adapter for every SCSI target it holds, numbered on
// from `disks`.
void AddOsDisksOfTargets(Machine& machine, const Adapter& adapter, uint32_t& disks) {
    for (const auto& target : adapter.ScsiTargets()) {
        auto disk = AddOsDiskBelow(machine.Os(), adapter.info.instanceId, ++disks);
        disk->busType = kBusTypeSas;
        disk->target = target.second;
        disk->pathId = std::get<0>(target.first);
        disk->targetId = std::get<1>(target.first);
        disk->lun = std::get<2>(target.first);
    }
}

const Processor kProduct01{"SEP-PRODUCT-01  ", "1.40", false};
const Processor kProduct02{"SEP-PRODUCT-02  ", "1.50", false};
const Processor kProduct03{"SEP-PRODUCT-03  ", "1.50", false};
const Processor kProduct06{"SEP-PRODUCT-06  ", "1.30", true};
const Processor kProduct07{"SEP-PRODUCT-07  ", "1.30", true};
const Processor kProduct08{"SEP-PRODUCT-08  ", "1.30", false};

unsigned Eighths(unsigned eighths) {
    if (eighths >= 8) {
        return 8;
    }
    if (eighths >= 4) {
        return 4;
    }
    return eighths >= 2 ? 2 : 1;
}

constexpr unsigned kShelvesPerController = 8;
constexpr unsigned kCascadeDepth = 4;
constexpr unsigned kCascadesPerAdapter = 4;

} // namespace

std::shared_ptr<Machine> BuildMixedMachine() {
    auto machine = std::make_shared<Machine>();

    ControllerPlan controller;
    controller.adapter = 0;
    controller.controller = 0;
    // The backplane's processor shares its product with shelf 3: a processor
    // outside every box is flashed with the processors of its product in
    // the controller's boxes.
    controller.shelves = {ShelfPlan{{kProduct06, kProduct06}}, ShelfPlan{{kProduct07}},
                          ShelfPlan{{kProduct02}}, ShelfPlan{{kProduct01}}};
    controller.backplane = kProduct01;
    AddController(*machine, controller);

    auto hba = AddSampleCsmiAdapter(*machine, 1);
    AddCascade(*hba, 0, 0, {kProduct03, kProduct08, kProduct01}, 2);

    // The NVMe adapter under the OS's own NVMe driver, its namespace an OS
    // disk whose SCSI view is a disk.
    uint32_t osDisks = 0;
    auto nvme = AddPlainAdapter(*machine, DriverKind::Nvme, 2, 0xE7A4, 0x0E01, "STORNVME",
                                "NVMe controller");
    nvme->SetNvmeDevice(std::make_shared<NvmeDevice>());
    auto nvmeDisk = AddOsDiskBelow(machine->Os(), nvme->info.instanceId, ++osDisks);
    nvmeDisk->busType = kBusTypeNvme;
    ScsiIdentity namespaceView;
    namespaceView.vendor = "NVMe";
    namespaceView.product = "VASKSIM NVME";
    namespaceView.revision = "N100";
    nvmeDisk->target = std::make_shared<ScsiDisk>(namespaceView);

    // A plain SCSI-port adapter (a service discovery does not know): a disk
    // and an ATA device, each an OS disk.
    auto port = AddPlainAdapter(*machine, DriverKind::ScsiPort, 3, 0xE7A5, 0x0A01, "VKAHCI",
                                "SATA AHCI controller");
    port->AddScsiTarget(0, 0, 0, SampleDisk());
    port->AddAtaDevice(0, 1, 0, std::make_shared<AtaDevice>());
    AddOsDisksOfTargets(*machine, *port, osDisks);
    auto ataDisk = AddOsDiskBelow(machine->Os(), port->info.instanceId, ++osDisks);
    ataDisk->busType = kBusTypeSata;
    ataDisk->pathId = 0;
    ataDisk->targetId = 1;
    ataDisk->lun = 0;

    // The PQI adapter under its driver's service with the PCI ids of a
    // controller the controller table knows, its controller at LUN 0 (no
    // enclosures, no drives it reports) and a disk at a LUN of its own.
    auto pqi = AddPlainAdapter(*machine, DriverKind::Pqi, 4, 0xE7A0, 0x0B21, "VELPQI",
                               "PQI storage controller");
    pqi->info.subsystemDeviceId = 0x3101;
    pqi->csmi.status = 1;
    auto pqiController = std::make_shared<ArrayController>();
    SetControllerReplies(*pqiController, 0, 0);
    pqi->AddCissTarget(LunAddress{}, pqiController);
    AttachControllerParts(*pqi, *pqiController);
    pqi->AddCissTarget(LunAddress{0, 0, 0, 0, 0, 0, 0, 1}, SampleDisk());

    // The SIS adapter under its driver's service with the PCI ids of a
    // controller the controller table knows; its disk an OS disk.
    auto sis = AddPlainAdapter(*machine, DriverKind::Sis, 5, 0xE7A0, 0x0B21, "REZARI",
                               "SIS storage controller");
    sis->info.subsystemDeviceId = 0x3101;
    sis->sis.sepPresent = false;
    sis->AddScsiTarget(0, 2, 0, SampleDisk());
    AddOsDisksOfTargets(*machine, *sis, osDisks);
    return machine;
}

std::shared_ptr<Machine> BuildLargeMachine(unsigned eighths) {
    const unsigned controllers = Eighths(eighths);
    const unsigned cascades = 2 * controllers;
    auto machine = std::make_shared<Machine>();
    unsigned adapterNumber = 0;
    for (unsigned c = 0; c < controllers; ++c) {
        ControllerPlan plan;
        plan.adapter = adapterNumber++;
        plan.controller = c;
        for (unsigned s = 0; s < kShelvesPerController; ++s) {
            const Processor& processor = s % 2 == 0 ? kProduct02 : kProduct01;
            plan.shelves.push_back(ShelfPlan{{processor, processor}});
        }
        plan.backplane = kProduct01;
        AddController(*machine, plan);
    }
    std::shared_ptr<Adapter> hba;
    for (unsigned cascade = 0; cascade < cascades; ++cascade) {
        if (cascade % kCascadesPerAdapter == 0) {
            hba = AddSampleCsmiAdapter(*machine, adapterNumber++);
        }
        std::vector<Processor> levels;
        for (unsigned level = 0; level < kCascadeDepth; ++level) {
            levels.push_back(level % 2 == 0 ? kProduct02 : kProduct01);
        }
        AddCascade(*hba, static_cast<uint8_t>(cascade % kCascadesPerAdapter), cascade, levels, 4);
    }
    return machine;
}

unsigned LargeMachineProcessors(unsigned eighths) {
    const unsigned controllers = Eighths(eighths);
    return controllers * (2 * kShelvesPerController + 1) + 2 * controllers * kCascadeDepth;
}

namespace {

// An enclosure processor a plain adapter lists: its unit serial number page
// the serial given. With a `sasIndex` (not 0) it answers the device
// identification page as a SAS processor does: its logical unit's NAA
// designator 5000E7A0000100<index> and its target port's SAS address
// 500A0B5E000100<index>.
std::shared_ptr<Sep> PlainProcessor(const std::string& product, const std::string& revision,
                                    const std::string& serial, uint8_t sasIndex = 0) {
    auto sep = std::make_shared<Sep>(SepIdentityOf(product, revision));
    ScsiReply page;
    page.data = UnitSerialNumberPage(serial);
    sep->SetReply(0x12, 0x80, page);
    if (sasIndex != 0) {
        ScsiReply identification;
        identification.data = {0x00, 0x83, 0x00, 24,   0x01, 0x03, 0x00, 0x08, 0x50, 0x00,
                               0xE7, 0xA0, 0x00, 0x01, 0x00, sasIndex, 0x61, 0x93, 0x00, 0x08,
                               0x50, 0x0A, 0x0B, 0x5E, 0x00, 0x01, 0x00, sasIndex};
        sep->SetReply(0x12, 0x83, identification);
    }
    return sep;
}

constexpr unsigned kPlainTargetsPerBus = 64;

} // namespace

std::shared_ptr<Machine> BuildPlainMachine() {
    auto machine = std::make_shared<Machine>();
    uint32_t osDisks = 0;

    // A PCI SAS adapter under a driver discovery does not know: two
    // processors and a disk, as the OS lists them.
    auto port = AddPlainAdapter(*machine, DriverKind::ScsiPort, 0, 0xE7A6, 0x0C01, "VKSAS",
                                "SAS host bus adapter");
    port->AddScsiTarget(0, 0, 0, SampleDisk());
    AddOsDisksOfTargets(*machine, *port, osDisks);
    port->AddScsiTarget(0, 5, 0, PlainProcessor("SEP-PRODUCT-01  ", "1.40", "VKPS0001", 5));
    port->AddScsiTarget(0, 6, 0, PlainProcessor("SEP-PRODUCT-20  ", "1.30", "VKPS0002", 6));

    // A virtual SCSI host: no PCI device, no location; one processor on
    // its second bus.
    auto host = machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi1:");
    host->info.instanceId = "ROOT\\VASKSCSI\\0000";
    host->info.hardwareId = "ROOT\\VASKSCSI";
    host->info.service = "VKVSCSI";
    host->info.description = "Virtual SCSI host";
    host->AddScsiTarget(1, 2, 0, PlainProcessor("SEP-PRODUCT-02  ", "1.50", "VKPS0101"));

    // A CSMI adapter with one processor straight on its phy 2, no expander
    // between.
    auto hba = AddSampleCsmiAdapter(*machine, 2);
    hba->AddSasTarget(2, SasAddress{0x50, 0x0A, 0x0B, 0x5E, 0x00, 0x02, 0x00, 0x01},
                      PlainProcessor("SEP-PRODUCT-01  ", "1.30", "VKPS0201"));
    return machine;
}

std::shared_ptr<Machine> BuildPlainAdapterMachine(unsigned processors) {
    auto machine = std::make_shared<Machine>();
    auto port = AddPlainAdapter(*machine, DriverKind::ScsiPort, 0, 0xE7A6, 0x0C01, "VKSAS",
                                "SAS host bus adapter");
    for (unsigned i = 0; i < processors; ++i) {
        const char* product = i % 2 == 0 ? "SEP-PRODUCT-01  " : "SEP-PRODUCT-20  ";
        port->AddScsiTarget(static_cast<uint8_t>(i / kPlainTargetsPerBus),
                            static_cast<uint8_t>(i % kPlainTargetsPerBus), 0,
                            PlainProcessor(product, i % 2 == 0 ? "1.40" : "1.30", Text("VKPS%04u", i + 1)));
    }
    return machine;
}

} // namespace Sim
} // namespace Platform
