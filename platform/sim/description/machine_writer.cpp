/*
 * Turns a simulated machine back into its XML description: a tree of XmlElement is built first and
 * serialised to text last. WriteMachineXml runs one Writer over the adapters, appends the
 * operating system's nodes, disks and volumes through WriteOsElements, and hands out text only
 * when both succeed. Inside Writer, Adapter descends through Targets into Target, which picks the
 * element by a device's exact type, while Controller and Expander handle what hangs below them.
 * Where a check finds state the description cannot express, Fail records a message; the walk
 * carries on, and the caller looks at the message afterwards.
 */
#include "platform/sim/description/machine_writer.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/description/adapter_description.h"
#include "platform/sim/description/os_fields.h"
#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/sata_drive.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/adapters/sas_expander.h"

#include <algorithm>
#include <sstream>
#include <typeinfo>

namespace Platform {
namespace Sim {

namespace {

Bytes AddressBytes(const std::array<uint8_t, 8>& address) {
    return Bytes(address.begin(), address.end());
}

// Builds elements by value and reports trouble on the side: the methods return an element even
// after Fail, so a result may be used only once failed() has been checked. The error is sticky and
// nothing resets it, so one Writer serves one attempt.
class Writer {
public:
    // An empty message stands for success, so Fail must always be given a non-empty text.
    bool failed() const { return !error_.empty(); }

    // A device as its description element.
    XmlElement Device(const ScsiTarget& target) { return Target(target); }
    const std::string& error() const { return error_; }

    XmlElement Adapter(const Sim::Adapter& adapter) {
        XmlElement element("adapter");
        element.Set("driver", DriverKindName(adapter.Kind())).Set("path", adapter.Path());
        AdapterInfoFields().Write(adapter.info, element);
        Csmi(adapter, element);
        if (adapter.Kind() == DriverKind::Sis) {
            SisFields().Write(adapter.sis, element.Add(XmlElement("sis")));
        }
        Targets(adapter, element);
        // The expanders reached directly from the adapter start a cascade at depth 0. The map key,
        // the adapter's own phy, is added here because Expander does not know where its expander
        // is attached.
        for (const auto& entry : adapter.Expanders()) {
            XmlElement expander = Expander(*entry.second, 0);
            expander.Number("hba-phy", entry.first);
            element.Add(expander);
        }
        // The element is written whenever the adapter has an NVMe device, even one with no
        // identify data, so that the device itself is not lost.
        if (const auto& nvme = adapter.Nvme()) {
            XmlElement device("nvme-device");
            if (!nvme->IdentifyController().empty()) {
                device.Add(XmlElement("identify-controller")).HexBytes("data", nvme->IdentifyController());
            }
            for (const auto& entry : nvme->Namespaces()) {
                device.Add(XmlElement("identify-namespace")).Number("nsid", entry.first).HexBytes("data", entry.second);
            }
            for (const auto& entry : nvme->LogPages()) {
                device.Add(XmlElement("log-page")).Number("id", entry.first).HexBytes("data", entry.second);
            }
            if (nvme->HasReplies()) {
                Fail("the description writer does not write an NVMe device's own replies yet");
            }
            element.Add(device);
        }
        if (const auto& listing = adapter.InquiryDataReply()) {
            element.Add(XmlElement("inquiry-data")).SparseBytes(*listing);
        }
        return element;
    }

private:
    // Keeps the first message only; later ones are often met while the walk goes on past the
    // first, and would hide where it began.
    void Fail(const std::string& message) {
        if (error_.empty()) {
            error_ = message;
        }
    }

    void Csmi(const Sim::Adapter& adapter, XmlElement& parent) {
        XmlElement element("csmi");
        CsmiFields().Write(adapter.csmi, element);
        // The default phy count depends on the driver kind, so a throwaway adapter of the same
        // kind supplies it and phys appears only when it differs.
        element.NumberIf("phys", adapter.phyCount, Sim::Adapter(adapter.Kind(), "").phyCount);
        // With no attribute set the adapter has nothing but defaults here, and the csmi element is
        // left out altogether.
        if (!element.attributes.empty()) {
            parent.Add(element);
        }
    }

    // Every target of the adapter but those its controllers' parts placed.
    void Targets(const Sim::Adapter& adapter, XmlElement& parent) {
        // Addresses that a controller's parts or logical drives account for. They are described
        // inside the array-controller element, so writing them again as targets of the adapter
        // would describe the same device twice.
        std::vector<LunAddress> placed;
        std::vector<const ArrayController*> controllers;
        // Run over both target maps before anything is written, because a controller may come
        // later in the map than the devices its parts placed. The controllers are kept for the
        // check at the end of Targets.
        auto collect = [&](const ScsiTarget& target) {
            if (const auto* controller = dynamic_cast<const ArrayController*>(&target)) {
                controllers.push_back(controller);
                for (const auto& part : controller->Parts()) {
                    part->PlacedLuns(placed);
                }
                for (const auto& drive : controller->LogicalDrives()) {
                    placed.push_back(LogicalDriveLun(drive.first));
                }
            }
        };
        for (const auto& entry : adapter.CissTargets()) {
            collect(*entry.second);
        }
        for (const auto& entry : adapter.ScsiTargets()) {
            collect(*entry.second);
        }
        for (const auto& entry : adapter.CissTargets()) {
            // Only the CISS map is filtered by the placed addresses; the SAS and SCSI loops below
            // write what they find.
            if (std::find(placed.begin(), placed.end(), entry.first) != placed.end()) {
                continue;
            }
            XmlElement element = Target(*entry.second);
            // A controller at the all-zero address is the default place and goes without ciss-lun.
            // Anything else is given the attribute, including a controller at another address and
            // a different device at the all-zero one.
            if (entry.first != LunAddress{} || element.name != "array-controller") {
                element.attributes.insert(element.attributes.begin(),
                                          {"ciss-lun", ToHex(entry.first.data(), 8)});
            }
            parent.Add(element);
        }
        for (const SasAttachment& attachment : adapter.SasTargets()) {
            XmlElement element = Target(*attachment.target);
            // Each insert goes to the front, so the attributes end up in the reverse of the order
            // of these statements: phy, sas-address, then the device's own.
            element.attributes.insert(element.attributes.begin(),
                                      {"sas-address", ToHex(attachment.address.data(), 8)});
            element.attributes.insert(element.attributes.begin(), {"phy", std::to_string(attachment.phy)});
            parent.Add(element);
        }
        for (const auto& entry : adapter.ScsiTargets()) {
            XmlElement element = Target(*entry.second);
            // Where it was placed: one that came back elsewhere moves again.
            const Sim::Adapter::ScsiAddress home = adapter.HomeOf(entry.first);
            // Inserted at the front from last to first, so that a device at 0, 4, 1 reads bus 0,
            // target 4, lun 1.
            element.attributes.insert(element.attributes.begin(), {"lun", std::to_string(std::get<2>(home))});
            element.attributes.insert(element.attributes.begin(), {"target", std::to_string(std::get<1>(home))});
            element.attributes.insert(element.attributes.begin(), {"bus", std::to_string(std::get<0>(home))});
            parent.Add(element);
            if (const auto* controller = dynamic_cast<const ArrayController*>(entry.second.get())) {
                // Behind a sis adapter's controller: its devices and expanders follow it.
                for (const auto& lunTarget : controller->LunTargets()) {
                    XmlElement device = Target(*lunTarget.second);
                    device.attributes.insert(device.attributes.begin(),
                                             {"ciss-lun", ToHex(lunTarget.first.data(), 8)});
                    parent.Add(device);
                }
                for (const auto& expander : controller->Expanders()) {
                    parent.Add(Expander(*expander, 0));
                }
            }
        }
        for (const auto& entry : adapter.AtaDevices()) {
            XmlElement device("ata-device");
            device.Number("bus", std::get<0>(entry.first)).Number("target", std::get<1>(entry.first));
            device.Number("lun", std::get<2>(entry.first));
            if (!entry.second->Identify().empty()) {
                device.HexBytes("identify", entry.second->Identify());
            }
            if (entry.second->HasMoreThanIdentify()) {
                Fail("the description writer writes an ATA device's identify data only");
            }
            parent.Add(device);
        }
        // Only the SCSI loop above writes a controller's LunTargets and Expanders. On an adapter
        // of another kind their presence is an error, so that they do not vanish from the
        // description unnoticed.
        for (const ArrayController* controller : controllers) {
            if (adapter.Kind() != DriverKind::Sis &&
                (!controller->LunTargets().empty() || !controller->Expanders().empty())) {
                Fail("the description writer writes devices behind a controller only on a sis adapter");
            }
        }
    }

    void Identity(const ScsiDevice& device, XmlElement& element) {
        IdentityFields().Write(device.Identity(), element);
    }

    // Compares exact types with typeid instead of trying dynamic_cast: the devices here also pass
    // as ScsiDevice, and a derived kind taken for its base would be written without its own state.
    // A new device class therefore needs its own branch, or it ends in Fail.
    XmlElement Target(const ScsiTarget& target) {
        const std::type_info& type = typeid(target);
        if (type == typeid(ArrayController)) {
            return Controller(static_cast<const ArrayController&>(target));
        }
        if (type == typeid(Sep)) {
            const Sep& sep = static_cast<const Sep&>(target);
            XmlElement element("sep");
            Identity(sep, element);
            // Overwrites the value of the last attribute that Identity wrote with the revision the
            // firmware reports. This depends on the revision being last in the identity fields,
            // and on nothing being added to the element between the two calls.
            element.attributes.back().second = sep.Firmware().Revision();
            SepRestartFields().Write(sep, element);
            WriteSepSettings(sep, element);
            return element;
        }
        if (type == typeid(ScsiDisk)) {
            return Disk(static_cast<const ScsiDisk&>(target));
        }
        if (type == typeid(SataDrive)) {
            return Sata(static_cast<const SataDrive&>(target));
        }
        if (type == typeid(ScsiDevice)) {
            const ScsiDevice& device = static_cast<const ScsiDevice&>(target);
            XmlElement element("scsi-device");
            Identity(device, element);
            WriteReplyTable(device, element);
            return element;
        }
        Fail(std::string("the description writer does not write this kind of device yet (") +
             type.name() + ")");
        // A placeholder that lets the callers finish their walk; Fail has already made the result
        // unusable.
        return XmlElement("scsi-device");
    }

    // A disk: its identity, size and serial, replies and the drive-information
    // parts a description sets; what it cannot set must be as a fresh disk has it.
    XmlElement Disk(const ScsiDisk& disk) {
        XmlElement element("scsi-disk");
        Identity(disk, element);
        // A default-constructed disk is the yardstick for this method: fields equal to it need no
        // mention, and a difference in a field that cannot be described is an error.
        const ScsiDisk fresh;
        DiskFields().Write(disk, fresh, element);
        // A disk whose firmware revision has moved away from its identity's revision is refused as
        // well, since only the identity is written.
        if (disk.inquiryVersion != fresh.inquiryVersion || disk.naa != fresh.naa ||
            disk.vendorIdentifier != fresh.vendorIdentifier ||
            disk.extendedInquiry != fresh.extendedInquiry || !disk.modePages.empty() ||
            disk.supportedOperationCodes != fresh.supportedOperationCodes ||
            disk.Firmware().Revision() != disk.Identity().revision) {
            Fail("the description writer writes a disk's size, serial, replies, stored blocks, "
                 "log pages, pages 00h and D0h, supported operations and pending sense only");
        }
        WriteReplyTable(disk, element);
        // Packs the entry into the KeyedBytes form that the field tables share: a key, a second
        // number and the data. Entries with a single key pass 0 as the second number, while the
        // supported operations use both halves of their map key.
        auto child = [&element](const char* name, const StructFields<KeyedBytes>& fields, uint64_t key,
                                uint16_t second, const Bytes& data) {
            fields.Write(KeyedBytes{key, second, data}, element.Add(XmlElement(name)));
        };
        for (const auto& block : disk.StoredBlocks()) {
            child("stored-blocks", StoredBlocksFields(), block.first, 0, block.second);
        }
        for (const auto& page : disk.logPages) {
            child("log-page", DiskLogPageFields(), page.first, 0, page.second);
        }
        // The length is held apart from the data, so a page that differs in either one is written,
        // with the length travelling as the second number.
        if (disk.vendorPageD0 != fresh.vendorPageD0 || disk.vendorPageD0Length != fresh.vendorPageD0Length) {
            child("vpd-page-d0", VpdPageD0Fields(), 0, disk.vendorPageD0Length, disk.vendorPageD0);
        }
        if (disk.supportedVpdPages != fresh.supportedVpdPages) {
            child("vpd-pages", DiskBytesFields(), 0, 0, disk.supportedVpdPages);
        }
        for (const auto& entry : disk.supportedByAction) {
            child("supported-operation", SupportedOperationFields(), entry.first.first, entry.first.second,
                  entry.second);
        }
        if (!disk.pendingSense.empty()) {
            child("pending-sense", DiskBytesFields(), 0, 0, disk.pendingSense);
        }
        return element;
    }

    // A SATA drive: its identity, identify data, sense format, sanitize
    // state, replies and log pages; no ATA replies of its own.
    XmlElement Sata(const SataDrive& drive) {
        XmlElement element("sata-drive");
        Identity(drive, element);
        const AtaDevice& ata = *drive.AtaPtr();
        // The settings of a default-constructed drive serve as the baseline, as the fresh disk
        // does in Disk.
        SataFields().Write(drive.Settings(), SataDrive().Settings(), element);
        if (ata.HasReplies()) {
            Fail("the description writer does not write a SATA drive's ATA replies yet");
        }
        WriteReplyTable(drive, element);
        for (const auto& page : ata.LogPages()) {
            AtaLogFields().Write(KeyedBytes{page.first.first, page.first.second, page.second},
                                 element.Add(XmlElement("ata-log")));
        }
        return element;
    }

    // Adds the children in a fixed sequence: command data, replies, logical drives, maintenance,
    // logical report, parts, and the physical report order at the end.
    XmlElement Controller(const ArrayController& controller) {
        XmlElement element("array-controller");
        Identity(controller, element);
        for (const auto& entry : controller.SenseData()) {
            XmlElement command("controller-command");
            command.Hex("opcode", entry.first);
            command.SparseBytes(entry.second);
            element.Add(command);
        }
        WriteReplyTable(controller, element);
        for (const auto& entry : controller.LogicalDrives()) {
            // Exact type again: a class derived from LogicalDrive could carry behaviour that its
            // number, block count and replies do not show.
            if (typeid(*entry.second) != typeid(LogicalDrive)) {
                Fail("the description writer writes logical drives of the simulator's own kind only");
            }
            // Refers to the child stored inside element, whose children are a vector. Nothing else
            // may be added to element while drive is in use, or the reference could dangle.
            XmlElement& drive = element.Add(XmlElement("logical-drive"));
            LogicalDriveSettings settings;
            settings.number = entry.first;
            settings.blocks = entry.second->BlockCount();
            LogicalDriveFields().Write(settings, drive); // its identifier is in its replies
            WriteReplyTable(*entry.second, drive);
        }
        if (const auto& maintenance = controller.Maintenance()) {
            MaintenanceFields().Write(maintenance->Settings(), element.Add(XmlElement("maintenance")));
        }
        // An entry is split by position: bytes 0 to 7 are the lun and bytes 8 to 23 the
        // identifier, so it must hold at least 24 bytes. Anything after that is not written.
        for (const Bytes& entry : controller.LogicalReport()) {
            element.Add(XmlElement("logical-report-entry"))
                .HexBytes("lun", Bytes(entry.begin(), entry.begin() + 8))
                .HexBytes("identifier", Bytes(entry.begin() + 8, entry.begin() + 24));
        }
        // The parts append to a list of their own, and a single part may add several elements or
        // none; they are then moved into the controller in the same order.
        std::vector<XmlElement> parts;
        for (const auto& part : controller.Parts()) {
            part->Write(parts);
        }
        for (XmlElement& part : parts) {
            element.Add(std::move(part));
        }
        // The parts list their devices as they are added: the report's own
        // order last.
        std::string order;
        for (const LunAddress& lun : controller.PhysicalReportLuns()) {
            order += (order.empty() ? "" : ",") + ToHex(lun.data(), 8);
        }
        // Two addresses A and B give luns "A,B". An empty report gets no element.
        if (!order.empty()) {
            element.Add(XmlElement("physical-report-order")).Set("luns", order);
        }
        return element;
    }

    // Recurses through the phys, adding 1 to depth at each level. The top expander has depth 0 and
    // depth 16 is still written; depth 17 calls Fail and returns, which ends the recursion when
    // expanders refer back to one another.
    XmlElement Expander(const SasExpander& expander, int depth) {
        XmlElement element("expander");
        if (depth > 16) {
            Fail("an expander cascade that loops");
            return element;
        }
        element.HexBytes("sas-address", AddressBytes(expander.Address()));
        element.Number("phys", expander.PhyCount());
        // The baseline is an expander with an empty address and no phys, which is why the address
        // and the phy count are written separately above.
        ExpanderFields().Write(expander, SasExpander(SasAddress{}, 0), element);
        for (uint8_t i = 0; i < expander.PhyCount(); ++i) {
            const ExpanderPhy& phy = expander.Phy(i);
            // A phy is left out only when it has no device type, no target and no expander. The
            // index keeps the positions: with 4 phys of which 0 and 3 are in use, phys is 4 and
            // the children have index 0 and 3.
            if (phy.deviceType == SAS_NO_DEVICE && !phy.target && !phy.expander) {
                continue;
            }
            XmlElement child("expander-phy");
            child.Number("index", i);
            ExpanderPhyFields().Write(phy, child);
            if (phy.target) {
                child.Add(Target(*phy.target));
            }
            if (phy.expander) {
                child.Add(Expander(*phy.expander, depth + 1));
            }
            element.Add(child);
        }
        return element;
    }

    std::string error_;
};

// The adapter holding `target` at the disk's bus, target and lun, if any.
const Sim::Adapter* AdapterHolding(const std::vector<std::shared_ptr<Sim::Adapter>>& adapters,
                                   const OsDisk& disk) {
    const auto address = std::make_tuple(disk.pathId, disk.targetId, disk.lun);
    for (const auto& adapter : adapters) {
        auto found = adapter->ScsiTargets().find(address);
        // The address alone is not enough: the adapter must hold the very same object there. A
        // disk with a separate target that happens to share the address is not taken for the
        // adapter's device.
        if (found != adapter->ScsiTargets().end() && found->second == disk.target) {
            return adapter.get();
        }
    }
    return nullptr;
}

} // namespace

// Appends to elements and leaves what is already in it. On failure it returns false with error
// set, and elements may keep those added before the failing disk; on success error is not touched.
bool WriteOsElements(const OsDevices& os, const std::vector<std::shared_ptr<Adapter>>& adapters,
                     std::vector<XmlElement>& elements, std::string& error) {
    for (const DeviceNode& node : os.AddedNodes()) {
        XmlElement element("os-node");
        DeviceNodeFields().Write(node, element);
        elements.push_back(element);
    }
    // Baseline for the disk fields. Interface path and number are set directly for each disk,
    // since they identify it.
    const OsDisk fresh("", 0);
    for (const auto& disk : os.Disks()) {
        XmlElement element("os-disk");
        element.Set("interface", disk->InterfacePath()).Number("number", disk->Number());
        OsDiskFields().Write(*disk, fresh, element);
        // Its SCSI view: a device of an adapter at the disk's address, or its own.
        if (disk->target) {
            // A target shared with an adapter is already described there, so only the adapter's
            // path is written. Writing the device again would turn one shared object into two.
            if (const Sim::Adapter* adapter = AdapterHolding(adapters, *disk)) {
                element.Set("adapter", adapter->Path());
            } else {
                // A Writer for this disk alone, so its error can be checked at once and stops the
                // work on the first device that cannot be written.
                Writer writer;
                element.Add(writer.Device(*disk->target));
                if (writer.failed()) {
                    error = writer.error();
                    return false;
                }
            }
        }
        for (const StorageIdentifier& identifier : disk->identifiers) {
            XmlElement child("identifier");
            IdentifierFields().Write(identifier, child);
            child.HexBytes("data", identifier.bytes);
            element.Add(child);
        }
        for (const Partition& partition : disk->partitions) {
            XmlElement child("partition");
            PartitionFields().Write(partition, child);
            element.Add(child);
        }
        elements.push_back(element);
    }
    for (const auto& volume : os.Volumes()) {
        XmlElement element("os-volume");
        element.Set("name", volume->Name());
        std::string paths;
        for (const std::string& path : volume->pathNames) {
            // The comma is put before each path except the first, so one path stands alone and two
            // read "a,b".
            paths += (paths.empty() ? "" : ",") + path;
        }
        element.SetIf("paths", paths);
        for (const DiskExtent& extent : volume->extents) {
            XmlElement child("extent");
            ExtentFields().Write(extent, child);
            element.Add(child);
        }
        elements.push_back(element);
    }
    return true;
}

// Returns true with text replaced and error cleared. On failure it returns false with error set,
// and text keeps what the caller had in it, because it is assigned only after the whole tree is
// built.
bool WriteMachineXml(const Machine& machine, std::string& text, std::string& error) {
    Writer writer;
    XmlElement root("machine");
    for (const auto& adapter : machine.Adapters()) {
        root.Add(writer.Adapter(*adapter));
    }
    // Checked once after all adapters, which is enough because the Writer keeps its first error.
    if (writer.failed()) {
        error = writer.error();
        return false;
    }
    // The new elements go straight into the root's children, after the adapters that the os-disk
    // elements name by path.
    if (!WriteOsElements(machine.Os(), machine.Adapters(), root.children, error)) {
        return false;
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    WriteXml(out, root);
    text = out.str();
    error.clear();
    return true;
}

} // namespace Sim
} // namespace Platform
