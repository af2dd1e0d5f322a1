/*
 * Turns the <adapter> element of a machine description and the elements below it into adapters,
 * expanders, ATA devices and NVMe devices. The field tables tie attribute names to struct members,
 * so that reading and writing share one list. The Start handlers run as elements open and pass
 * state on through the DescriptionReader: the current adapter, the current NVMe device, and stacks
 * of open expanders and phys that the End handlers unwind. A parent must therefore be set up
 * before its children are read. AddAdapterRules registers which handler serves which element under
 * which parent.
 */
#include "platform/sim/description/adapter_description.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/description/description_reader.h"
#include "platform/sim/drive/ata_device.h"
#include "platform/sim/drive/nvme_device.h"
#include "platform/sim/firmware/machine_state.h"

#include <map>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

// The table is built once, on the first call, and the same object is returned from then on, so
// callers may keep the reference.
const StructFields<AdapterInfo>& AdapterInfoFields() {
    static const StructFields<AdapterInfo> fields =
        StructFields<AdapterInfo>(FieldReading::Plain)
            .HexNumber("vendor-id", &AdapterInfo::vendorId)
            .HexNumber("device-id", &AdapterInfo::deviceId)
            .HexNumber("subsystem-vendor-id", &AdapterInfo::subsystemVendorId)
            .HexNumber("subsystem-device-id", &AdapterInfo::subsystemDeviceId)
            .Text("instance-id", &AdapterInfo::instanceId)
            .Text("hardware-id", &AdapterInfo::hardwareId)
            .Text("service", &AdapterInfo::service)
            .Text("driver-version", &AdapterInfo::driverVersion)
            .Text("description", &AdapterInfo::description)
            .Text("location", &AdapterInfo::location)
            .Number("ui-number", &AdapterInfo::uiNumber)
            .Flag("miniport-property", &AdapterInfo::miniportProperty);
    return fields;
}

const StructFields<CsmiInfo>& CsmiFields() {
    static const StructFields<CsmiInfo> fields =
        StructFields<CsmiInfo>(FieldReading::Plain)
            .Text("driver-name", &CsmiInfo::driverName)
            .Text("driver-description", &CsmiInfo::driverDescription)
            .Version("driver-version", &CsmiInfo::driverVersion)
            .Version("csmi-version", &CsmiInfo::csmiVersion)
            .Number("status", &CsmiInfo::status)
            .Number("offline-reason", &CsmiInfo::offlineReason)
            .Number("failure-code", &CsmiInfo::failureCode)
            .Text("serial-number", &CsmiInfo::serialNumber)
            .Version("firmware-version", &CsmiInfo::firmwareVersion)
            .Version("bios-version", &CsmiInfo::biosVersion)
            .Number("slot", &CsmiInfo::slotNumber)
            .Number("pci-bus", &CsmiInfo::pciBus)
            .Number("pci-device", &CsmiInfo::pciDevice)
            .Number("pci-function", &CsmiInfo::pciFunction)
            // Given, the segment is valid (an empty value gives segment 0).
            .Custom("pci-segment",
                   [](const CsmiInfo& value, const CsmiInfo*, XmlElement& element, const char* attribute) {
                       // A segment that is not valid leaves the attribute out, and since reading
                       // the attribute is what sets the flag, a written description reads back
                       // with the same validity.
                       if (value.segmentValid) {
                           element.Number(attribute, value.pciSegment);
                       }
                   },
                   [](const std::string& text, CsmiInfo& value, std::string& error, const char* attribute) {
                       unsigned long long number = 0;
                       value.segmentValid = true;
                       // Empty text skips the parser and leaves number at 0. The 0xFFFF limit
                       // keeps the later cast to 16 bits from losing anything.
                       if (!text.empty() && !ParsePlainNumber(text, 0xFFFF, number)) {
                           error = "bad number '" + text + "' in '" + attribute + "'";
                           return false;
                       }
                       value.pciSegment = static_cast<uint16_t>(number);
                       return true;
                   })
            .Number("board-id", &CsmiInfo::boardId)
            .Address("sas-address", &CsmiInfo::sasAddress);
    return fields;
}

const StructFields<SisInfo>& SisFields() {
    static const StructFields<SisInfo> fields =
        StructFields<SisInfo>(FieldReading::Plain)
            // Always written; an empty value is "present".
            .Custom("sep",
                    [](const SisInfo& value, const SisInfo*, XmlElement& element, const char* attribute) {
                        element.Set(attribute, value.sepPresent ? "present" : "absent");
                    },
                    [](const std::string& text, SisInfo& value, std::string& error, const char*) {
                        // Anything but "absent" counts as present at first; the check that follows
                        // then refuses text that is neither empty nor one of the two words.
                        value.sepPresent = text != "absent";
                        if (!text.empty() && text != "present" && text != "absent") {
                            error = "'sep' must be present or absent";
                            return false;
                        }
                        return true;
                    })
            .Number("sep-bus", &SisInfo::sepBus)
            .Number("sep-target", &SisInfo::sepTarget)
            .Number("sep-lun", &SisInfo::sepLun)
            .Flag("second-info-page", &SisInfo::secondInfoPage);
    return fields;
}

// Holds only what can be set on a finished expander. The phy count and SAS address are missing
// because StartExpander needs them for the constructor, before this table is applied.
const StructFields<SasExpander>& ExpanderFields() {
    static const StructFields<SasExpander> fields =
        StructFields<SasExpander>(FieldReading::Plain)
            .HexNumber("type", &SasExpander::deviceType)
            .Always()
            .Number("change-count", &SasExpander::changeCount)
            .Flag("refuse-report-general", &SasExpander::refuseReportGeneral)
            .Address("enclosure-id", &SasExpander::enclosureId);
    return fields;
}

// Each Always() applies to the field before it. Writing every field makes a written phy
// independent of the defaults that StartExpanderPhy fills in.
const StructFields<ExpanderPhy>& ExpanderPhyFields() {
    static const StructFields<ExpanderPhy> fields = StructFields<ExpanderPhy>(FieldReading::Plain)
                                                        .HexNumber("type", &ExpanderPhy::deviceType)
                                                        .Always()
                                                        .HexNumber("initiators", &ExpanderPhy::initiators)
                                                        .Always()
                                                        .HexNumber("targets", &ExpanderPhy::targets)
                                                        .Always()
                                                        .Address("sas-address", &ExpanderPhy::address)
                                                        .Always()
                                                        .Number("attached-phy", &ExpanderPhy::attachedPhy)
                                                        .Always()
                                                        .HexNumber("rate", &ExpanderPhy::linkRate)
                                                        .Always()
                                                        .Flag("virtual", &ExpanderPhy::virtualPhy)
                                                        .Always()
                                                        .Number("routing", &ExpanderPhy::routing)
                                                        .Always()
                                                        .Flag("refuse-discover", &ExpanderPhy::refuseDiscover)
                                                        .Always();
    return fields;
}

namespace {

void StartAdapter(DescriptionReader& r) {
    static const std::map<std::string, DriverKind> kinds = {
        {"array-controller", DriverKind::ArrayController},
        {"csmi-hba", DriverKind::CsmiHba},
        {"nvme", DriverKind::Nvme},
        {"scsi-port", DriverKind::ScsiPort},
        {"pqi", DriverKind::Pqi},
        {"sis", DriverKind::Sis},
    };
    std::string driver = r.Text("driver", true);
    std::string path = r.Text("path", true);
    auto kind = kinds.find(driver);
    // A missing attribute has already failed the reader. Stopping here keeps that error from being
    // followed by one about an unknown driver with an empty name.
    if (r.failed()) {
        return;
    }
    if (kind == kinds.end()) {
        r.Fail("unknown driver '" + driver + "'");
        return;
    }
    // Paths identify adapters within the machine, so a repeated path is refused before anything is
    // added.
    if (r.machine->FindAdapter(path)) {
        r.Fail("a second adapter at path '" + path + "'");
        return;
    }
    const std::string unfit = PlaceTextProblem(path);
    if (!unfit.empty()) {
        // The state file names each device by its adapter's path.
        r.Fail("the adapter path " + unfit + ": the machine's state file could not name its devices");
        return;
    }
    r.adapter = r.machine->AddAdapter(kind->second, path);
    // The controller kept here belongs to the previous adapter. Without the reset, an <expander>
    // on a following sis adapter would pass its check and be added to that other controller.
    r.adapterController.reset();
    r.Fields(AdapterInfoFields(), r.adapter->info);
}

// Without a phys attribute the adapter keeps the phy count it already has, since the current value
// is passed as the default.
void StartCsmi(DescriptionReader& r) {
    r.Fields(CsmiFields(), r.adapter->csmi);
    r.adapter->phyCount = r.Byte("phys", false, r.adapter->phyCount);
}

// Every field but those given as a fresh adapter has them.
void StartSis(DescriptionReader& r) {
    // Starting from a new SisInfo drops whatever the adapter held before, so the result depends
    // only on the attributes given.
    r.adapter->sis = SisInfo();
    r.Fields(SisFields(), r.adapter->sis);
}

// On an adapter, or cascaded below an expander's phy.
void StartExpander(DescriptionReader& r, bool cascaded) {
    uint8_t phys = r.Byte("phys", true);
    auto expander = std::make_shared<SasExpander>(r.Address("sas-address"), phys);
    // Goes on the stack before it is attached anywhere, because <expander-phy> children look up
    // their expander at the top and EndExpander takes it off again.
    r.expanders.push_back(expander);
    r.Fields(ExpanderFields(), *expander);
    if (cascaded) {
        // The enclosing <expander-phy> is the top of the phy stack. It can lead to a single
        // device, so a target or an expander already placed there is an error.
        ExpanderPhy& phy = *r.expanderPhys.back();
        if (phy.target || phy.expander) {
            r.Fail("an <expander-phy> holds one device");
        }
        phy.expander = expander;
    } else if (r.adapter->Kind() == DriverKind::Sis) {
        // On a sis adapter the expander hangs on the array controller instead of on an adapter
        // phy, so the <array-controller> element has to come first in the description.
        if (!r.adapterController) {
            r.Fail("an <expander> on a sis adapter needs an <array-controller> before it");
            return;
        }
        r.adapterController->AddExpander(expander);
    } else {
        // Only this branch reads hba-phy; a cascaded expander takes its place from the phy it is
        // nested in.
        r.adapter->AttachExpander(r.Byte("hba-phy"), expander);
    }
}

void StartExpanderPhy(DescriptionReader& r) {
    uint8_t index = r.Byte("index", true);
    if (r.failed()) {
        return;
    }
    SasExpander& expander = *r.expanders.back();
    // Indexes start at 0: an expander with 8 phys accepts 0 to 7 and refuses 8.
    if (index >= expander.PhyCount()) {
        r.Fail("phy index beyond the expander's phys");
        return;
    }
    // The stack holds a pointer into the expander itself, so what child elements attach lands
    // directly in the described topology.
    r.expanderPhys.push_back(&expander.Phy(index));
    ExpanderPhy& phy = *r.expanderPhys.back();
    // What a described phy has unless its element says otherwise: an SSP
    // end device (the rate and address stay as the expander made them).
    phy.deviceType = SAS_END_DEVICE;
    phy.initiators = 0;
    phy.targets = SAS_TARGET_SSP;
    phy.attachedPhy = 0;
    phy.virtualPhy = false;
    phy.routing = 0;
    phy.refuseDiscover = false;
    // Has to run after the defaults above, which would otherwise overwrite the attributes given.
    r.Fields(ExpanderPhyFields(), phy);
}

void StartAta(DescriptionReader& r) {
    auto device = std::make_shared<AtaDevice>();
    // The identify data is optional; without the attribute the device keeps what its constructor
    // gave it.
    if (r.Has("identify")) {
        device->SetIdentify(r.Hex("identify"));
    }
    const uint8_t bus = r.Byte("bus", true), target = r.Byte("target", true), lun = r.Byte("lun", true);
    if (r.failed()) {
        return;
    }
    // Bus, target and lun together form the key, so two devices may share a bus and target as long
    // as their luns differ.
    if (r.adapter->AtaDeviceAt(bus, target, lun)) {
        r.Fail("a second device at bus " + std::to_string(bus) + " target " + std::to_string(target) +
             " lun " + std::to_string(lun));
        return;
    }
    r.adapter->AddAtaDevice(bus, target, lun, device);
}

// The port driver's listing of its logical units, as given.
void StartInquiryData(DescriptionReader& r) {
    if (r.adapter->InquiryDataReply()) {
        r.Fail("a second <inquiry-data> on one adapter");
        return;
    }
    // The callback holds its own pointer to the adapter and so does not depend on which adapter
    // the reader has open when the data is delivered.
    std::shared_ptr<Adapter> adapter = r.adapter;
    r.Sparse("inquiry-data", [adapter](const Bytes& reply) { adapter->SetInquiryDataReply(reply); });
}

// The device is attached while still empty. The child elements fill it through r.nvme, which
// shares ownership of the same object with the adapter.
void StartNvmeDevice(DescriptionReader& r) {
    if (r.adapter->Nvme()) {
        r.Fail("a second <nvme-device> on one adapter");
        return;
    }
    r.nvme = std::make_shared<NvmeDevice>();
    r.adapter->SetNvmeDevice(r.nvme);
}

void StartIdentifyController(DescriptionReader& r) { r.nvme->SetIdentifyController(r.Hex("data")); }

void StartIdentifyNamespace(DescriptionReader& r) {
    const uint32_t nsid = static_cast<uint32_t>(r.Number("nsid", 0xFFFFFFFFu, true));
    // The duplicate check is skipped after a failed read, as nsid is then not a number the
    // description gave. Namespace ids may use the full 32 bits.
    if (!r.failed() && r.nvme->Namespaces().count(nsid) != 0) {
        r.Fail("a second namespace " + std::to_string(nsid));
        return;
    }
    r.nvme->SetIdentifyNamespace(nsid, r.Hex("data"));
}

void StartNvmeLogPage(DescriptionReader& r) {
    const uint8_t id = r.Byte("id", true);
    // Each log page id can be described once per device; a repeat is refused instead of replacing
    // the earlier data.
    if (!r.failed() && r.nvme->LogPages().count(id) != 0) {
        r.Fail("a second log page " + std::to_string(id));
        return;
    }
    r.nvme->SetLogPage(id, r.Hex("data"));
}

// Uncovers the enclosing expander. With B cascaded below a phy of A the stack is A, B; when B
// ends, A is on top again and the next <expander-phy> belongs to it.
void EndExpander(DescriptionReader& r) {
    if (!r.expanders.empty()) {
        r.expanders.pop_back();
    }
}

// Works like EndExpander for phys: after a cascaded expander's phy ends, the outer phy is current
// again.
void EndExpanderPhy(DescriptionReader& r) {
    if (!r.expanderPhys.empty()) {
        r.expanderPhys.pop_back();
    }
}

} // namespace

// Appends to the given rules and leaves those already there. Each entry names the element, its
// parent, the handler at its start and an optional one at its end. The element expander appears
// twice: the parent decides whether StartExpander attaches it to the adapter or to a phy, and the
// nesting can go on to further levels.
void AddAdapterRules(ElementRules& rules) {
    rules.insert(rules.end(), {
        {"adapter", "machine", StartAdapter, nullptr},
        {"csmi", "adapter", StartCsmi, nullptr},
        {"sis", "adapter", StartSis, nullptr},
        {"expander", "adapter", [](DescriptionReader& r) { StartExpander(r, false); }, EndExpander},
        {"expander-phy", "expander", StartExpanderPhy, EndExpanderPhy},
        {"expander", "expander-phy", [](DescriptionReader& r) { StartExpander(r, true); }, EndExpander},
        {"ata-device", "adapter", StartAta, nullptr},
        {"inquiry-data", "adapter", StartInquiryData, nullptr},
        {"nvme-device", "adapter", StartNvmeDevice, nullptr},
        {"identify-controller", "nvme-device", StartIdentifyController, nullptr},
        {"identify-namespace", "nvme-device", StartIdentifyNamespace, nullptr},
        {"log-page", "nvme-device", StartNvmeLogPage, nullptr},
    });
}

} // namespace Sim
} // namespace Platform
