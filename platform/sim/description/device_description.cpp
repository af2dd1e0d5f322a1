/*
 * Builds the simulated devices a description names and hangs them on the place their element
 * stands in: an adapter address, an expander's phy or an OS disk. StartScsiTarget creates the
 * device, leaves it in the reader as the open device, and then attaches it. The child rules rely
 * on that, since replies, stored blocks, log pages and SEP records go to whatever device, disk,
 * drive or SEP the reader holds at that moment. Logical drives follow the same pattern under the
 * open controller. AddDeviceRules ties each (element, parent) pair to its function.
 */
#include "platform/sim/description/description_reader.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/drive/sata_drive.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/os_devices/os_devices.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace Platform {
namespace Sim {

// A device on an adapter, on an expander's phy or as an OS disk's own.
void StartScsiTarget(DescriptionReader& r, const std::string& name, bool onExpander, bool onOsDisk) {
    ScsiIdentity identity;
    std::shared_ptr<SataDrive> sata;
    // Cleared so that below a set `controller` means this very element is one. `adapterController`
    // is left alone and still names the controller read earlier.
    r.controller.reset();
    if (name == "array-controller") {
        r.controller = std::make_shared<ArrayController>();
        r.adapterController = r.controller;
        r.device = r.controller;
    } else if (name == "scsi-disk") {
        r.disk = std::make_shared<ScsiDisk>();
        r.Fields(DiskFields(), *r.disk);
        r.device = r.disk;
    } else if (name == "sata-drive") {
        sata = std::make_shared<SataDrive>();
        r.sata = sata;
        // The settings are taken from the drive, changed by the attributes and handed back through
        // Apply, so the drive sees them as one change.
        SataSettings settings = sata->Settings();
        r.Fields(SataFields(), settings);
        sata->Apply(settings);
        r.device = sata;
    } else if (name == "sep") {
        // The revision is the firmware the SEP starts with.
        ScsiIdentity sepIdentity = Sep().Identity();
        sepIdentity.revision = r.Text("revision", true);
        auto sep = std::make_shared<Sep>(sepIdentity);
        r.sep = sep;
        r.Fields(SepRestartFields(), *sep);
        SepSettings(r, *sep);
        r.device = sep;
    } else {
        r.device = std::make_shared<ScsiDevice>();
    }
    // Starts from the identity the new device already has, so the attributes are laid over the
    // defaults of its kind.
    identity = r.device->Identity();
    r.Fields(IdentityFields(), identity);
    r.device->SetIdentity(identity);
    if (name == "scsi-disk") {
        // A disk runs the firmware of its revision, as one made in code does.
        r.disk->Firmware() = FirmwareStore(identity.revision);
    }
    // An OS disk's own device needs no adapter address, so it is done before the address
    // attributes are looked at. The same holds for a phy below.
    if (onOsDisk) {
        if (r.osDisk->target) {
            r.Fail("an <os-disk> holds one device");
        }
        r.osDisk->target = r.device;
        return;
    }
    if (onExpander) {
        if (r.expanderPhys.back()->target || r.expanderPhys.back()->expander) {
            r.Fail("an <expander-phy> holds one device");
        }
        r.expanderPhys.back()->target = r.device;
        return;
    }
    // The restart moves the SEP from one bus/target/lun to another, so it must start at an address
    // of that form; ciss-lun or sas-address would give the move no origin.
    if (name == "sep" && r.sep->restart.moves && !(r.Has("bus") || r.Has("target") || r.Has("lun")) &&
        !r.failed()) {
        r.Fail("'restart-at' needs a <sep> at bus/target/lun");
        return;
    }
    // The address forms are tried in a fixed order: ciss-lun, then sas-address, then
    // bus/target/lun. Only a controller may come without one.
    if (r.Has("ciss-lun")) {
        LunAddress lun = r.Address("ciss-lun");
        // A LUN can be taken in two places: on the adapter itself or, for a SIS adapter, behind
        // its controller. The second is looked at only when this element is not that controller.
        if (!r.failed() && (r.adapter->CissTargets().count(lun) != 0 ||
                          (r.adapterController && r.adapterController != r.controller &&
                           r.adapter->Kind() == DriverKind::Sis && r.adapterController->LunTarget(lun)))) {
            r.Fail("a second device at ciss-lun " + ToHex(lun.data(), 8));
            return;
        }
        if (r.adapter->Kind() == DriverKind::Sis) {
            // Behind the SIS adapter's controller, reached by wrapped requests.
            if (!r.adapterController || r.adapterController == r.controller) {
                r.Fail("a ciss-lun on a sis adapter needs an <array-controller> before it");
                return;
            }
            r.adapterController->AddLunTarget(lun, r.device);
        } else {
            r.adapter->AddCissTarget(lun, r.device);
        }
    } else if (r.Has("sas-address")) {
        SasAddress address = r.Address("sas-address");
        for (const SasAttachment& attachment : r.adapter->SasTargets()) {
            if (attachment.address == address && !r.failed()) {
                r.Fail("a second device at sas-address " + ToHex(address.data(), 8));
                return;
            }
        }
        r.adapter->AddSasTarget(r.Byte("phy"), address, r.device);
    } else if (r.Has("bus") || r.Has("target") || r.Has("lun")) {
        // One of the three is enough and the others count as 0: `target` 3 alone gives 0/3/0.
        uint8_t bus = r.Byte("bus"), target = r.Byte("target"), lun = r.Byte("lun");
        if (r.adapter->ScsiTargets().count(std::make_tuple(bus, target, lun)) != 0 && !r.failed()) {
            r.Fail("a second device at bus " + std::to_string(bus) + " target " +
                 std::to_string(target) + " lun " + std::to_string(lun));
            return;
        }
        r.adapter->AddScsiTarget(bus, target, lun, r.device);
        if (name == "sep" && r.sep->restart.moves) {
            // Its restart brings it back at the other address.
            const std::weak_ptr<Adapter> weak = r.adapter;
            const Adapter::ScsiAddress from(bus, target, lun);
            const Adapter::ScsiAddress to(r.sep->restart.bus, r.sep->restart.target, r.sep->restart.lun);
            r.sep->OnActivation([weak, from, to] {
                if (std::shared_ptr<Adapter> adapter = weak.lock()) {
                    adapter->MoveScsiTarget(from, to);
                }
            });
        }
    } else if (r.controller) {
        // A controller without an address takes the all-zero LUN, where the controller faults
        // later look for it.
        if (r.adapter->CissTargets().count(LunAddress{}) != 0) {
            r.Fail("a second device at ciss-lun 0000000000000000");
            return;
        }
        r.adapter->AddCissTarget(LunAddress{}, r.device); // the controller itself
    } else {
        r.Fail("a <" + name + "> needs ciss-lun, sas-address or bus/target/lun");
    }
}

void StartReply(DescriptionReader& r) {
    // The reply is filed under opcode and page on the reader's open device, so whoever opens a
    // device that can have <reply> children must set r.device first.
    ReplyEntry entry;
    r.Fields(ReplyFields(), entry);
    ScsiReply reply;
    reply.status = entry.status;
    reply.data = entry.data;
    reply.sense = entry.sense;
    reply.commandStatus = entry.commandStatus;
    r.device->SetReply(entry.opcode, entry.page, reply);
}

namespace {

// The parts of a <scsi-disk>.
// The child's fields, or nothing where one is refused.
KeyedBytes Child(DescriptionReader& r, const StructFields<KeyedBytes>& fields, uint16_t second = 0) {
    // `second` is set before the fields are read, so the caller's value stands when the attribute
    // is not given.
    KeyedBytes child;
    child.second = second;
    r.Fields(fields, child);
    return child;
}

void StartStoredBlocks(DescriptionReader& r) {
    const KeyedBytes child = Child(r, StoredBlocksFields());
    r.disk->StoreBlocks(child.key, child.data);
}

void StartDiskLogPage(DescriptionReader& r) {
    const KeyedBytes child = Child(r, DiskLogPageFields());
    r.disk->logPages[static_cast<uint8_t>(child.key)] = child.data;
}

void StartVpdPageD0(DescriptionReader& r) {
    const KeyedBytes child = Child(r, VpdPageD0Fields(), 56); // 56 when not given
    r.disk->vendorPageD0 = child.data;
    r.disk->vendorPageD0Length = child.second;
}

void StartVpdPages(DescriptionReader& r) { r.disk->supportedVpdPages = Child(r, DiskBytesFields()).data; }

void StartSupportedOperation(DescriptionReader& r) {
    const KeyedBytes child = Child(r, SupportedOperationFields());
    // The operation code, cut to 8 bits, and the action form the key together; a later child with
    // the same pair replaces the earlier data.
    r.disk->supportedByAction[std::make_pair(static_cast<uint8_t>(child.key), child.second)] = child.data;
}

void StartPendingSense(DescriptionReader& r) { r.disk->pendingSense = Child(r, DiskBytesFields()).data; }

void StartAtaLog(DescriptionReader& r) {
    const KeyedBytes child = Child(r, AtaLogFields());
    r.sata->Ata().SetLogPage(static_cast<uint8_t>(child.key), child.second, child.data);
}

} // namespace

// `generation` and `buffer-ids` of a SEP.
void SepSettings(DescriptionReader& r, Sep& sep) { r.Fields(SepSettingsFields(), sep); }

namespace {

// The parts of a SEP, on an adapter or behind a controller.
void StartSepReply(DescriptionReader& r) {
    // The shared reply code works on r.device, which may be another device when the SEP sits
    // behind a controller, so it is pointed at the SEP first.
    r.device = r.sep;
    StartReply(r);
}

void StartElementType(DescriptionReader& r) {
    SepElementType type;
    r.Fields(ElementTypeFields(), type);
    r.sep->elementTypes.push_back(type);
}

void StartVersionRecord(DescriptionReader& r) {
    SepVersionRecord record;
    r.Fields(VersionRecordFields(), record);
    r.sep->versionRecords.push_back(record);
}

void StartLogicalDrive(DescriptionReader& r) {
    LogicalDriveSettings settings;
    r.Fields(LogicalDriveFields(), settings);
    const uint16_t number = settings.number;
    const uint64_t blocks = settings.blocks;
    const Bytes identifier = settings.volumeIdentifier;
    // Asks for the attribute as well as the size: leaving it out is fine, but giving it empty is
    // an error.
    if (!r.failed() && r.Has("volume-identifier") && identifier.size() != 16) {
        r.Fail("'volume-identifier' must be 16 bytes");
    }
    if (r.failed()) {
        return;
    }
    auto drive = std::make_shared<LogicalDrive>(blocks);
    r.device = drive; // its <reply> children
    if (!identifier.empty()) {
        drive->SetVolumeIdentifier(identifier);
    }
    r.controller->AddLogicalDrive(number, drive);
    // Behind a SIS adapter the drive is known to the controller alone; other adapters also list it
    // at the LUN derived from its number.
    if (r.adapter->Kind() != DriverKind::Sis) {
        r.adapter->AddCissTarget(LogicalDriveLun(number), drive);
    }
}

} // namespace

namespace {

// A target element (its name) under an adapter or an expander's phy.
void StartTarget(DescriptionReader& r) {
    // The rules admit this only under an adapter or a phy, so the stack holds at least the parent
    // and this element.
    const std::vector<std::string>& stack = r.Stack();
    StartScsiTarget(r, stack.back(), stack[stack.size() - 2] == "expander-phy", false);
}

} // namespace

void AddDeviceRules(ElementRules& rules) {
    // Two parents times five device elements give ten rules, all with one start function that
    // tells them apart by the stack.
    for (const char* parent : {"adapter", "expander-phy"}) {
        for (const char* target : {"array-controller", "scsi-device", "sata-drive", "scsi-disk", "sep"}) {
            rules.push_back({target, parent, StartTarget, nullptr});
        }
    }
    // A <sep> is missing here on purpose: its replies go through StartSepReply, registered below.
    for (const char* parent : {"array-controller", "scsi-device", "sata-drive", "scsi-disk", "logical-drive"}) {
        rules.push_back({"reply", parent, StartReply, nullptr});
    }
    for (const char* parent : {"sep", "controller-sep"}) {
        rules.insert(rules.end(), {
            {"reply", parent, StartSepReply, nullptr},
            {"element-type", parent, StartElementType, nullptr},
            {"version-record", parent, StartVersionRecord, nullptr},
        });
    }
    rules.insert(rules.end(), {
        {"stored-blocks", "scsi-disk", StartStoredBlocks, nullptr},
        {"log-page", "scsi-disk", StartDiskLogPage, nullptr},
        {"vpd-page-d0", "scsi-disk", StartVpdPageD0, nullptr},
        {"vpd-pages", "scsi-disk", StartVpdPages, nullptr},
        {"supported-operation", "scsi-disk", StartSupportedOperation, nullptr},
        {"pending-sense", "scsi-disk", StartPendingSense, nullptr},
        {"ata-log", "sata-drive", StartAtaLog, nullptr},
        {"logical-drive", "array-controller", StartLogicalDrive, nullptr},
    });
}

} // namespace Sim
} // namespace Platform
