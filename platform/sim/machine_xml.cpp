#include "platform/sim/machine_xml.h"

#include "platform/sim/controller/maintenance.h"
#include "platform/sim/controller/drives/drive_record_fields.h"
#include "platform/sim/builders/controller_flash_machine.h"
#include "platform/sim/description/faults.h"
#include "platform/sim/description/os_fields.h"
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "platform/sim/enclosure/sep_faults.h"
#include "platform/sim/firmware/machine_state.h"
#include "platform/sim/builders/main_job_machine.h"

#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/drive/logical_drive.h"
#include "platform/sim/drive/sata_drive.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace Platform {
namespace Sim {

namespace {

typedef std::map<std::string, std::string> Attributes;

struct DescribedParts {
    std::map<uint8_t, std::shared_ptr<SenseReplyTable>> senseTables;
    std::shared_ptr<EnclosureBoxes> boxes;
    std::shared_ptr<ControllerSeps> seps;
    std::shared_ptr<ControllerDrives> drives;
    std::shared_ptr<SpecialInquiries> inquiries;
    std::shared_ptr<ControllerFirmware> firmware;
    std::shared_ptr<CacheModule> cacheModule;
};

class Reader {
public:
    explicit Reader(XML_Parser parser) : parser_(parser), machine_(std::make_shared<Machine>()) {}

    std::shared_ptr<Machine> machine() const { return machine_; }
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

    void Start(const std::string& name, const Attributes& attributes) {
        if (failed()) {
            return;
        }
        attributes_ = &attributes;
        used_.clear();
        std::string parent = stack_.empty() ? std::string() : stack_.back();
        stack_.push_back(name);
        if (name == "machine" && parent.empty()) {
            StartMachine();
        } else if (name == "sep-fault" && parent == "machine") {
            StartSepFault();
        } else if (name == "request-fault" && parent == "machine") {
            StartRequestFault();
        } else if (name == "reply-script" && parent == "machine") {
            Bytes script = Hex("data");
            if (!failed()) {
                machine_->SetReplyScript(script);
            }
        } else if (name == "disk-full" && parent == "machine") {
            // The disk fills after this many bytes of file writes (applied
            // when the library loads the machine).
            const unsigned long bytes = Number("after-bytes", 0xFFFFFFFFFFFFul, true);
            if (!failed()) {
                machine_->SetDiskFullAfter(bytes);
            }
        } else if (name == "allocation-failure" && parent == "machine") {
            // An allocation that fails at the named stage of the library
            // (std::bad_alloc thrown there).
            const std::string at = Text("at", true);
            if (!failed() && at == "unload") {
                machine_->SetAllocationFailureAtUnload();
            } else if (!failed() && at == "load") {
                machine_->SetAllocationFailureAtLoad();
            } else if (!failed() && (at == "thread-start" || at == "thread-work")) {
                StartThreadFault(at == "thread-start" ? Platform::ThreadFault::NoMemoryAtStart
                                                      : Platform::ThreadFault::NoMemoryInWork);
            } else if (!failed()) {
                Fail("unknown stage '" + at + "' of <allocation-failure> (load, unload, thread-start, thread-work)");
            }
        } else if (name == "thread-start-failure" && parent == "machine") {
            StartThreadFault(Platform::ThreadFault::NotStarted);
        } else if (name == "controller-fault" && parent == "machine") {
            StartControllerFault();
        } else if (name == "fault" && parent == "machine") {
            StartFault();
        } else if (name == "at" && sparse_ != nullptr && parent == sparseElement_) {
            StartAt();
        } else if (parent == "machine" && StartOsPart(name)) {
        } else if (parent == "os-disk" && StartOsDiskPart(name)) {
        } else if (name == "extent" && parent == "os-volume") {
            DiskExtent extent;
            Fields(ExtentFields(), extent);
            volume_->extents.push_back(extent);
        } else if (parent == "array-controller" && StartControllerPart(name)) {
        } else if ((parent == "controller-sep" || parent == "sep") && StartSepPart(name)) {
        } else if (name == "backplane" && parent == "flash-pass-through") {
            StartBackplane();
        } else if (name == "content" && parent == "nvram") {
            nvram_->SetContent(Byte("id", true), Hex("data"));
        } else if (name == "controller-drive" && parent == "controller-drives") {
            StartControllerDrive();
        } else if (name == "expander" && parent == "expander-phy") {
            StartExpander(true);
        } else if (name == "adapter" && parent == "machine") {
            StartAdapter();
        } else if (name == "csmi" && parent == "adapter") {
            StartCsmi();
        } else if (name == "sis" && parent == "adapter") {
            StartSis();
        } else if ((name == "array-controller" || name == "scsi-device" || name == "sata-drive" ||
                    name == "scsi-disk" || name == "sep") &&
                   (parent == "adapter" || parent == "expander-phy")) {
            StartScsiTarget(name, parent == "expander-phy");
        } else if (name == "reply" && (parent == "array-controller" || parent == "scsi-device" ||
                                       parent == "sata-drive" || parent == "scsi-disk" ||
                                       parent == "logical-drive")) {
            StartReply();
        } else if (parent == "scsi-disk" && StartDiskPart(name)) {
        } else if (name == "ata-log" && parent == "sata-drive") {
            sata_->Ata().SetLogPage(Byte("address", true), Word("page"), Hex("data"));
        } else if (name == "logical-drive" && parent == "array-controller") {
            StartLogicalDrive();
        } else if (name == "physical-report-entry" && parent == "array-controller") {
            controller_->ReportPhysicalDevice(Address("lun"), Byte("type", true), Byte("flags"));
        } else if (name == "logical-drive-config" && parent == "array-controller") {
            StartLogicalDriveConfig();
        } else if (name == "logical-report-entry" && parent == "array-controller") {
            controller_->ReportLogicalDevice(Address("lun"), Hex("identifier"));
        } else if (name == "expander" && parent == "adapter") {
            StartExpander(false);
        } else if (name == "expander-phy" && parent == "expander") {
            StartExpanderPhy();
        } else if (name == "physical-drive-record" && parent == "array-controller") {
            StartDriveRecord();
        } else if (name == "field" && parent == "physical-drive-record") {
            std::string error;
            if (!SetDriveRecordField(driveRecord_, Text("name", true), Text("value", true), error) &&
                !failed()) {
                Fail(error);
            }
        } else if (name == "maintenance" && parent == "array-controller") {
            StartMaintenance();
        } else if (name == "controller-command" && parent == "array-controller") {
            uint8_t opcode = Byte("opcode", true);
            std::shared_ptr<ArrayController> controller = controller_;
            Sparse("controller-command", [controller, opcode](const Bytes& data) {
                controller->SetSenseData(opcode, data);
            });
        } else if (name == "ata-device" && parent == "adapter") {
            StartAta();
        } else if (name == "nvme-device" && parent == "adapter") {
            if (adapter_->Nvme()) {
                Fail("a second <nvme-device> on one adapter");
                return;
            }
            nvme_ = std::make_shared<NvmeDevice>();
            adapter_->SetNvmeDevice(nvme_);
        } else if (name == "identify-controller" && parent == "nvme-device") {
            nvme_->SetIdentifyController(Hex("data"));
        } else if (name == "identify-namespace" && parent == "nvme-device") {
            const uint32_t nsid = static_cast<uint32_t>(Number("nsid", 0xFFFFFFFFu, true));
            if (!failed() && nvme_->Namespaces().count(nsid) != 0) {
                Fail("a second namespace " + std::to_string(nsid));
                return;
            }
            nvme_->SetIdentifyNamespace(nsid, Hex("data"));
        } else if (name == "log-page" && parent == "nvme-device") {
            const uint8_t id = Byte("id", true);
            if (!failed() && nvme_->LogPages().count(id) != 0) {
                Fail("a second log page " + std::to_string(id));
                return;
            }
            nvme_->SetLogPage(id, Hex("data"));
        } else {
            Fail("unexpected element <" + name + ">");
            return;
        }
        for (const auto& attribute : attributes) {
            if (!failed() && !used_.count(attribute.first)) {
                Fail("unknown attribute '" + attribute.first + "' of <" + name + ">");
            }
        }
    }

    void End() {
        if (!stack_.empty() && stack_.back() == "physical-drive-record" && !failed()) {
            driveRecords_->Set(driveRecordNumber_, driveRecord_);
        }
        if (sparse_ != nullptr && stack_.size() == sparseDepth_ && !failed()) {
            sparseApply_(*sparse_);
        }
        if (stack_.size() == sparseDepth_) {
            sparse_ = nullptr;
            sparseDepth_ = 0;
            sparseElement_.clear();
        }
        if (!stack_.empty() && stack_.back() == "expander" && !expanders_.empty()) {
            expanders_.pop_back();
        }
        if (!stack_.empty() && stack_.back() == "expander-phy" && !expanderPhys_.empty()) {
            expanderPhys_.pop_back();
        }
        if (!stack_.empty() && stack_.back() == "controller-sep" && !failed()) {
            EndControllerSep();
        }
        if (!stack_.empty()) {
            stack_.pop_back();
        }
    }

private:
    void Fail(const std::string& message) {
        if (!failed()) {
            std::ostringstream text;
            text << "line " << XML_GetCurrentLineNumber(parser_) << ": " << message;
            error_ = text.str();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    bool Has(const std::string& name) const { return attributes_->count(name) != 0; }

    std::string Text(const std::string& name, bool required = false) {
        used_.insert(name);
        auto found = attributes_->find(name);
        if (found == attributes_->end()) {
            if (required) {
                Fail("missing attribute '" + name + "'");
            }
            return std::string();
        }
        return found->second;
    }

    // A decimal or "0x" hex number within `max`.
    unsigned long Number(const std::string& name, unsigned long max, bool required = false,
                         unsigned long fallback = 0) {
        std::string text = Text(name, required);
        if (text.empty()) {
            return fallback;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long value = std::strtoul(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || text[0] == '-' || value > max) {
            Fail("bad number '" + text + "' in '" + name + "'");
            return fallback;
        }
        return value;
    }
    uint8_t Byte(const std::string& name, bool required = false, uint8_t fallback = 0) {
        return static_cast<uint8_t>(Number(name, 0xFF, required, fallback));
    }
    uint16_t Word(const std::string& name) { return static_cast<uint16_t>(Number(name, 0xFFFF)); }

    Bytes Hex(const std::string& name) {
        Bytes bytes;
        std::string text = Text(name);
        if (!ParseHex(text, bytes)) {
            Fail("bad hex bytes in '" + name + "'");
        }
        return bytes;
    }

    // "a,b,c": drive numbers below `max`.
    std::vector<unsigned> Numbers(const std::string& name, unsigned long max) {
        std::vector<unsigned> numbers;
        std::string text = Text(name);
        std::istringstream in(text);
        std::string item;
        while (!failed() && std::getline(in, item, ',')) {
            char* end = nullptr;
            errno = 0;
            unsigned long value = std::strtoul(item.c_str(), &end, 0);
            if (item.empty() || errno != 0 || *end != '\0' || item[0] == '-' || value >= max) {
                Fail("bad drive list '" + text + "' in '" + name + "'");
                break;
            }
            numbers.push_back(static_cast<unsigned>(value));
        }
        return numbers;
    }

    // One logical drive's configuration, status and pairs
    // (platform/sim/controller/drives/logical_drive_replies.h); `fail` names the
    // opcodes (hex list) its replies fail.
    void StartLogicalDriveConfig() {
        std::shared_ptr<LogicalDriveReplies>& replies = logicalReplies_[controller_.get()];
        if (!replies) {
            replies = LogicalDriveReplies::Attach(*controller_);
        }
        uint16_t unit = static_cast<uint16_t>(Number("unit", 0xFFFF, true));
        LogicalDriveSpec spec;
        spec.maxPhysicalDrives =
            static_cast<uint16_t>(Number("max-physical-drives", 0xFFFF, false, 128));
        spec.dataDrives = Numbers("data-drives", spec.maxPhysicalDrives);
        spec.originalDataDrives = Numbers("original-data-drives", spec.maxPhysicalDrives);
        spec.spareDrives = Numbers("spare-drives", spec.maxPhysicalDrives);
        spec.activeSpares = Numbers("active-spares", spec.maxPhysicalDrives);
        spec.failedDrives = Numbers("failed-drives", spec.maxPhysicalDrives);
        if (Has("assigned-drives")) {
            spec.assignedDrives = static_cast<int>(Number("assigned-drives", 0xFFFF));
        }
        spec.moreUnitFlags = Byte("more-unit-flags");
        spec.configurationFlags = Byte("configuration-flags");
        spec.unitStatus = Byte("unit-status");
        spec.unitFlags = Byte("unit-flags");
        spec.faultToleranceMode = Word("fault-tolerance-mode");
        spec.dataOffset = Number64("data-offset");
        spec.blocksPerDrive = Number64("blocks-per-drive");
        spec.blocksLeftToRecover =
            static_cast<uint32_t>(Number("blocks-left-to-recover", 0xFFFFFFFFu));
        spec.bigBlocksLeftToRecover = Number64("big-blocks-left-to-recover");
        spec.replacementDrives = Numbers("replacement-drives", spec.maxPhysicalDrives);
        spec.redundantCablingFlags = Byte("redundant-cabling-flags");
        std::vector<unsigned> replaced = Numbers("spare-to-replace", 0x10000);
        if (replaced.size() % 2 != 0) {
            Fail("'spare-to-replace' must list spare, data drive pairs");
            return;
        }
        for (size_t i = 0; i < replaced.size(); i += 2) {
            spec.spareToReplace.push_back({replaced[i], static_cast<uint16_t>(replaced[i + 1])});
        }
        LogicalDriveInformation(spec);
        replies->Set(unit, spec);
        std::vector<unsigned> pairs = Numbers("pairs", 0x10000);
        if (pairs.size() % 2 != 0) {
            Fail("'pairs' must list drive, value pairs");
            return;
        }
        if (Has("pairs")) {
            std::vector<std::pair<unsigned, uint16_t>> entries;
            for (size_t i = 0; i < pairs.size(); i += 2) {
                entries.push_back({pairs[i], static_cast<uint16_t>(pairs[i + 1])});
            }
            replies->SetPairs(unit, entries);
        }
        for (unsigned opcode : Numbers("fail", 0x100)) {
            replies->Fail(unit, static_cast<uint8_t>(opcode));
        }
    }

    // The fields of the logical-drive information read
    // (platform/sim/controller/drives/logical_drive_info_replies.h).
    void LogicalDriveInformation(LogicalDriveSpec& spec) {
        LogicalDriveInfoSpec& info = spec.info;
        const uint32_t u32 = 0xFFFFFFFFu;
        info.signature = static_cast<uint32_t>(Number("signature", u32));
        info.otherSignature = static_cast<uint32_t>(Number("other-signature", u32));
        info.faultTolerance = Byte("fault-tolerance");
        info.distributionMode = Byte("distribution-mode");
        info.drivesForFaultTolerance = static_cast<uint16_t>(Number("drives-for-fault-tolerance", 0xFFFF));
        info.parityGroups = Byte("parity-groups");
        info.stripeBlocks = static_cast<uint16_t>(Number("stripe-blocks", 0xFFFF));
        info.blockSize = static_cast<uint16_t>(Number("block-size", 0xFFFF, false, 512));
        info.cylinders = static_cast<uint16_t>(Number("cylinders", 0xFFFF));
        info.heads = Byte("heads");
        info.sectors = Byte("sectors");
        info.blocksPerDrive = static_cast<uint32_t>(Number("blocks-per-drive", u32));
        info.blocksOnVolume = static_cast<uint32_t>(Number("blocks-on-volume", u32));
        info.property = Byte("property");
        info.biosFlags = Byte("bios-flags");
        info.backupTimestamp = static_cast<uint32_t>(Number("backup-timestamp", u32));
        info.cacheBits = Byte("cache-bits");
        info.cacheOtherUnit = static_cast<uint16_t>(Number("cache-other-unit", 0xFFFF));
        info.blocksLeft = static_cast<uint32_t>(Number("blocks-left", u32));
        info.replacementDrives = Numbers("replacement-drives", spec.maxPhysicalDrives);
        info.driveRebuilding = Byte("drive-rebuilding");
        info.spareStatus = Byte("spare-status");
        info.encryptionFlags = Byte("encryption-flags");
        std::string label = Text("label");
        info.label = Bytes(label.begin(), label.end());
        info.page83 = Hex("page83");
    }

    std::array<uint8_t, 8> Address(const std::string& name) {
        std::array<uint8_t, 8> address{};
        Bytes bytes = Hex(name);
        if (!failed() && bytes.size() != 8) {
            Fail("'" + name + "' must be 8 bytes (16 hex digits)");
        }
        for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
            address[i] = bytes[i];
        }
        return address;
    }

    // "a.b.c.d" into `count` 16-bit parts.
    void Version(const std::string& name, uint16_t* parts, int count) {
        std::string text = Text(name);
        if (text.empty()) {
            return;
        }
        std::istringstream in(text);
        for (int i = 0; i < count; ++i) {
            unsigned long value = 0;
            char dot = 0;
            if (!(in >> value) || value > 0xFFFF || (i + 1 < count && !(in >> dot)) ||
                (i + 1 < count && dot != '.')) {
                Fail("bad version '" + text + "' in '" + name + "'");
                return;
            }
            parts[i] = static_cast<uint16_t>(value);
        }
        if (in.peek() != EOF) {
            Fail("bad version '" + text + "' in '" + name + "'");
        }
    }

    void StartAdapter() {
        static const std::map<std::string, DriverKind> kinds = {
            {"array-controller", DriverKind::ArrayController},
            {"csmi-hba", DriverKind::CsmiHba},
            {"nvme", DriverKind::Nvme},
            {"scsi-port", DriverKind::ScsiPort},
            {"pqi", DriverKind::Pqi},
            {"sis", DriverKind::Sis},
        };
        std::string driver = Text("driver", true);
        std::string path = Text("path", true);
        auto kind = kinds.find(driver);
        if (failed()) {
            return;
        }
        if (kind == kinds.end()) {
            Fail("unknown driver '" + driver + "'");
            return;
        }
        if (machine_->FindAdapter(path)) {
            Fail("a second adapter at path '" + path + "'");
            return;
        }
        const std::string unfit = PlaceTextProblem(path);
        if (!unfit.empty()) {
            // The state file names each device by its adapter's path.
            Fail("the adapter path " + unfit + ": the machine's state file could not name its devices");
            return;
        }
        adapter_ = machine_->AddAdapter(kind->second, path);
        adapterController_.reset();
        AdapterInfo& info = adapter_->info;
        info.vendorId = Word("vendor-id");
        info.deviceId = Word("device-id");
        info.subsystemVendorId = Word("subsystem-vendor-id");
        info.subsystemDeviceId = Word("subsystem-device-id");
        info.instanceId = Text("instance-id");
        info.service = Text("service");
        info.driverVersion = Text("driver-version");
        info.description = Text("description");
        info.location = Text("location");
        info.uiNumber = static_cast<uint32_t>(Number("ui-number", 0xFFFFFFFFu));
        info.miniportProperty = Flag("miniport-property", true);
    }

    void StartCsmi() {
        CsmiInfo& csmi = adapter_->csmi;
        csmi.driverName = Text("driver-name");
        csmi.driverDescription = Text("driver-description");
        Version("driver-version", csmi.driverVersion, 4);
        Version("csmi-version", csmi.csmiVersion, 2);
        csmi.status = static_cast<uint32_t>(Number("status", 0xFFFFFFFFu, false, csmi.status));
        csmi.offlineReason = static_cast<uint32_t>(Number("offline-reason", 0xFFFFFFFFu));
        csmi.failureCode = Word("failure-code");
        csmi.serialNumber = Text("serial-number");
        Version("firmware-version", csmi.firmwareVersion, 4);
        Version("bios-version", csmi.biosVersion, 4);
        csmi.slotNumber = Word("slot");
        csmi.pciBus = Byte("pci-bus");
        csmi.pciDevice = Byte("pci-device");
        csmi.pciFunction = Byte("pci-function");
        if (Has("pci-segment")) {
            csmi.segmentValid = true;
            csmi.pciSegment = Word("pci-segment");
        }
        csmi.boardId = static_cast<uint32_t>(Number("board-id", 0xFFFFFFFFu));
        if (Has("sas-address")) {
            csmi.sasAddress = Address("sas-address");
        }
        adapter_->phyCount = Byte("phys", false, adapter_->phyCount);
    }

    bool Flag(const std::string& name, bool fallback) {
        std::string text = Text(name);
        if (text.empty()) {
            return fallback;
        }
        if (text != "yes" && text != "no") {
            Fail("'" + name + "' must be yes or no");
        }
        return text == "yes";
    }

    // The maintenance state: drives (the maximum), where the extended flags
    // lie, the structure's first bytes as hex (the controller's own fields
    // are written over them), and the two faults.
    void StartMaintenance() {
        const uint16_t drives = static_cast<uint16_t>(Number("drives", 0xFFFF, true));
        Bytes data = Hex("data");
        const bool zeroOffset = Flag("zero-extended-offset", false);
        const bool placed = Has("extended-offset");
        const uint16_t extendedOffset = static_cast<uint16_t>(Number("extended-offset", 0xFFFF));
        const size_t replyLength = static_cast<size_t>(Number("reply-length", 0xFFFF));
        if (failed()) {
            return;
        }
        auto state = controller_->EnableMaintenance(drives);
        if (placed) {
            state->PlaceExtendedFlags(extendedOffset);
        }
        if (data.size() > state->structure.size()) {
            Fail("'data' longer than the maintenance structure");
            return;
        }
        std::copy(data.begin(), data.end(), state->structure.begin());
        state->zeroExtendedOffset = zeroOffset;
        state->replyLength = replyLength;
    }

    void StartSis() {
        SisInfo& sis = adapter_->sis;
        std::string sep = Text("sep");
        if (!sep.empty() && sep != "present" && sep != "absent") {
            Fail("'sep' must be present or absent");
        }
        sis.sepPresent = sep != "absent";
        sis.sepBus = Word("sep-bus");
        sis.sepTarget = Word("sep-target");
        sis.sepLun = Word("sep-lun");
        sis.secondInfoPage = Flag("second-info-page", false);
    }

    // base="default": the description adds to the default machine;
    // "controller-flash" to the two-controller machine of the controller and
    // cache-module flashes, "controller-flash-no-cache" to the same with the
    // cache module absent.
    void StartMachine() {
        std::string base = Text("base");
        if (base == "default") {
            machine_ = MainJobMachine();
        } else if (base == "controller-flash" || base == "controller-flash-no-cache") {
            ControllerFlashMachineOptions options;
            options.cacheModuleInstalled = base == "controller-flash";
            machine_ = BuildControllerFlashMachine(options).machine;
            if (!machine_) {
                machine_ = std::make_shared<Machine>();
                Fail("the default machine does not read");
            }
        } else if (!base.empty()) {
            Fail("unknown base '" + base + "'");
        }
    }

    void StartSepFault() {
        Sense sense;
        std::string format = Text("format");
        if (!format.empty() && format != "descriptor" && format != "fixed") {
            Fail("'format' must be descriptor or fixed");
        }
        sense.format = format == "descriptor" ? SenseFormat::Descriptor : SenseFormat::Fixed;
        sense.key = Byte("key", true);
        sense.asc = Byte("asc", true);
        sense.ascq = Byte("ascq");
        std::string timesText = Text("times");
        int times = timesText == "forever" ? kForever
                                           : static_cast<int>(Number("times", 1000000, false, 1));
        int skip = static_cast<int>(Number("skip", 1000000));
        int opcode = Has("opcode") ? Byte("opcode") : kAnyOpcode;
        std::string product = Text("product", true);
        if (!failed() && ScriptSepFault(*machine_, product, sense, skip, times, opcode) == 0) {
            Fail("no SEP of product '" + product + "'");
        }
    }

    // The array controller of the adapter at `path` answers its next `times`
    // commands with the opcode with the command status (no data, not carried
    // out: 2 on a flash command is an underrun) or with CHECK CONDITION and
    // the sense key, ASC and ASCQ.
    void StartControllerFault() {
        std::string path = Text("path", true);
        int opcode = Has("opcode") ? Byte("opcode") : kAnyOpcode;
        std::string timesText = Text("times");
        int times = timesText == "forever" ? kForever
                                           : static_cast<int>(Number("times", 1000000, false, 1));
        bool status = Has("command-status");
        bool sense = Has("key");
        if (!failed() && status == sense) {
            Fail("controller-fault needs either 'command-status' or 'key'");
        }
        uint16_t commandStatus = status ? Word("command-status") : 0;
        uint8_t key = sense ? Byte("key") : 0;
        uint8_t asc = Byte("asc");
        uint8_t ascq = Byte("ascq");
        if (failed()) {
            return;
        }
        std::shared_ptr<Adapter> adapter = machine_->FindAdapter(path);
        std::shared_ptr<ArrayController> controller;
        if (adapter) {
            auto found = adapter->CissTargets().find(LunAddress{});
            if (found != adapter->CissTargets().end()) {
                controller = std::dynamic_pointer_cast<ArrayController>(found->second);
            }
        }
        if (!controller) {
            Fail("no array controller on '" + path + "'");
            return;
        }
        if (status) {
            controller->ScriptCommandStatus(commandStatus, times, opcode);
        } else {
            controller->ScriptControllerReply(CheckCondition(key, asc, ascq), times, opcode);
        }
    }

    // The request-th control request of the machine carries the fault.
    // A fault at the thread start the element's "thread" numbers (1: the
    // first the library starts); one per machine.
    void StartThreadFault(Platform::ThreadFault fault) {
        const unsigned long thread = Number("thread", 0xFFFFFFFFu, true, 0);
        if (!failed() && thread == 0) {
            Fail("'thread' counts from 1");
        }
        if (!failed() && machine_->HasThreadFault()) {
            Fail("one thread fault per machine");
        }
        if (!failed()) {
            machine_->ScriptThreadFault(static_cast<unsigned>(thread), fault);
        }
    }

    void StartRequestFault() {
        size_t request = Number("request", 0xFFFFFFFFu, true, 0);
        RequestFaultKind kind = RequestFaultKind::Failed;
        std::string name = Text("kind", true);
        if (name == "signal") {
            StartRequestSignal(request);
            return;
        }
        if (!failed() && !ParseRequestFaultKind(name, kind)) {
            Fail("unknown request fault kind '" + name + "'");
        }
        if (!failed() && request == 0) {
            Fail("'request' counts from 1");
        }
        if (!failed()) {
            machine_->ScriptRequestFault(request, kind);
        }
    }

    // A signal raised as the request-th control request arrives.
    void StartRequestSignal(size_t request) {
        std::string name = Text("signal", true);
        int signal = 0;
        if (!failed() && !ParseSignalName(name, signal)) {
            Fail("unknown signal '" + name + "' (" + kSignalNameList + ")");
        }
        if (!failed() && request == 0) {
            Fail("'request' counts from 1");
        }
        if (!failed()) {
            machine_->ScriptRequestSignal(request, signal);
        }
    }

    // `times`: a count or "forever".
    int Times() {
        return Text("times") == "forever" ? kForever
                                           : static_cast<int>(Number("times", 1000000, false, 1));
    }

    // One fault of any kind (description/faults.h), scripted on the machine
    // built so far.
    void StartFault() {
        FaultSpec spec;
        spec.kind = Text("kind", true);
        int targets = Has("request") + Has("product") + Has("adapter");
        if (!failed() && targets != 1) {
            Fail("a <fault> names one target: request, product or adapter");
            return;
        }
        spec.request = Number("request", 0xFFFFFFFFu);
        if (Has("request") && spec.request == 0 && !failed()) {
            Fail("'request' counts from 1");
        }
        if (spec.kind == "signal") {
            std::string name = Text("signal", true);
            if (!failed() && !Has("request")) {
                Fail("a signal fault names a request");
            } else if (!failed() && !ParseSignalName(name, spec.signal)) {
                Fail("unknown signal '" + name + "' (" + kSignalNameList + ")");
            }
        }
        spec.product = Text("product");
        if (Has("product") && spec.product.empty() && !failed()) {
            Fail("'product' is empty");
        }
        spec.adapter = Text("adapter");
        int addresses = Has("ciss-lun") + Has("sas-address") + (Has("bus") || Has("target") || Has("lun"));
        if (!failed() && (addresses > 1 || (addresses == 1 && !Has("adapter")))) {
            Fail("a <fault> address (ciss-lun, sas-address or bus/target/lun) goes with one 'adapter'");
            return;
        }
        if (Has("ciss-lun")) {
            spec.address = FaultAddress::Ciss;
            spec.ciss = Address("ciss-lun");
        } else if (Has("sas-address")) {
            spec.address = FaultAddress::Sas;
            spec.sas = Address("sas-address");
        } else if (addresses == 1) {
            spec.address = FaultAddress::Scsi;
            spec.bus = Byte("bus");
            spec.target = Byte("target");
            spec.lun = Byte("lun");
        }
        spec.opcode = Has("opcode") ? Byte("opcode") : kAnyOpcode;
        std::string requestKind = Text("request-kind");
        if (Has("request-kind")) {
            spec.hasRequestKind = true;
            if (!ParseRequestKind(requestKind, spec.requestKind) && !failed()) {
                Fail("unknown request kind '" + requestKind + "'");
            }
        }
        spec.skip = static_cast<int>(Number("skip", 1000000));
        spec.times = Times();
        std::string format = Text("format");
        if (!format.empty() && format != "descriptor" && format != "fixed" && !failed()) {
            Fail("'format' must be descriptor or fixed");
        }
        spec.sense.format = format == "descriptor" ? SenseFormat::Descriptor : SenseFormat::Fixed;
        spec.hasSense = Has("key");
        const bool senseNeeded = spec.kind == "check-condition" && !Has("request");
        spec.sense.key = Byte("key", senseNeeded);
        spec.sense.asc = Byte("asc", senseNeeded, spec.kind == "unit-attention" ? 0x29 : 0);
        spec.sense.ascq = Byte("ascq");
        spec.status = Word("status");
        if (spec.kind == "return-code") {
            spec.error = static_cast<uint32_t>(Number("code", 0xFFFFFFFFu, false, 1));
        } else {
            spec.error = static_cast<uint32_t>(
                Number("error", 0xFFFFFFFFu, spec.kind == "os-error" || spec.kind == "ata-error"));
        }
        spec.bytes = Number("bytes", 0xFFFFFFFFu);
        spec.after = static_cast<int>(Number("after", 1000000));
        spec.milliseconds = Text("milliseconds") == "forever"
                                ? kForever
                                : static_cast<int64_t>(Number64("milliseconds"));
        if (Has("command-status")) {
            spec.commandStatus = Word("command-status");
        }
        if (spec.kind == "status" && !Has("status") && !failed()) {
            Fail("missing attribute 'status'");
        }
        if (spec.kind == "command-status" && !Has("status") && !failed()) {
            Fail("missing attribute 'status'");
        }
        bool known = Has("request");
        for (size_t i = 0; i < kFaultKindCount; ++i) {
            known = known || spec.kind == kFaultKindNames[i];
        }
        if (!known && !failed()) {
            Fail("unknown fault kind '" + spec.kind + "'");
        }
        std::string error;
        if (!failed() && !ScriptFault(*machine_, spec, error)) {
            Fail(error);
        }
    }

    void StartScsiTarget(const std::string& name, bool onExpander, bool onOsDisk = false) {
        ScsiIdentity identity;
        std::shared_ptr<SataDrive> sata;
        controller_.reset();
        if (name == "array-controller") {
            controller_ = std::make_shared<ArrayController>();
            adapterController_ = controller_;
            device_ = controller_;
        } else if (name == "scsi-disk") {
            disk_ = std::make_shared<ScsiDisk>();
            if (Has("blocks")) {
                disk_->blockCount = Number64("blocks");
            }
            disk_->blockSize = static_cast<uint32_t>(Number("block-size", 0xFFFFFFFFu, false, 512));
            if (Has("serial")) {
                disk_->serialNumber = Text("serial");
            }
            device_ = disk_;
        } else if (name == "sata-drive") {
            sata = std::make_shared<SataDrive>();
            sata_ = sata;
            static const std::map<std::string, SanitizeState> states = {
                {"idle", SanitizeState::Idle},
                {"in-progress", SanitizeState::InProgress},
                {"completed", SanitizeState::Completed},
                {"failed", SanitizeState::Failed},
            };
            std::string state = Text("sanitize-state");
            if (!state.empty()) {
                auto found = states.find(state);
                if (found == states.end()) {
                    Fail("'sanitize-state' must be idle, in-progress, completed or failed");
                } else {
                    sata->Ata().SetSanitizeState(found->second, Word("sanitize-progress"));
                }
            }
            if (Has("identify")) {
                sata->Ata().SetIdentify(Hex("identify"));
            }
            std::string sense = Text("sense");
            if (!sense.empty() && sense != "descriptor" && sense != "fixed") {
                Fail("'sense' must be descriptor or fixed");
            }
            sata->SetSenseFormat(sense == "fixed" ? SenseFormat::Fixed : SenseFormat::Descriptor);
            device_ = sata;
        } else if (name == "sep") {
            // The revision is the firmware the SEP starts with.
            ScsiIdentity sepIdentity = Sep().Identity();
            sepIdentity.revision = Text("revision", true);
            auto sep = std::make_shared<Sep>(sepIdentity);
            sep_ = sep;
            if (Has("restart-away")) {
                sep->restart.leaves = true;
                sep->restart.awayMilliseconds = Away("restart-away");
            }
            SepSettings(*sep);
            device_ = sep;
        } else {
            device_ = std::make_shared<ScsiDevice>();
        }
        identity = device_->Identity();
        identity.peripheralType = Byte("type", false, identity.peripheralType);
        if (Has("vendor")) {
            identity.vendor = Text("vendor");
        }
        if (Has("product")) {
            identity.product = Text("product");
        }
        if (Has("revision")) {
            identity.revision = Text("revision");
        }
        device_->SetIdentity(identity);
        if (name == "scsi-disk") {
            // A disk runs the firmware of its revision, as one made in code does.
            disk_->Firmware() = FirmwareStore(identity.revision);
        }
        if (onOsDisk) {
            if (osDisk_->target) {
                Fail("an <os-disk> holds one device");
            }
            osDisk_->target = device_;
            return;
        }
        if (onExpander) {
            if (expanderPhys_.back()->target || expanderPhys_.back()->expander) {
                Fail("an <expander-phy> holds one device");
            }
            expanderPhys_.back()->target = device_;
            return;
        }
        if (Has("ciss-lun")) {
            LunAddress lun = Address("ciss-lun");
            if (!failed() && (adapter_->CissTargets().count(lun) != 0 ||
                              (adapterController_ && adapterController_ != controller_ &&
                               adapter_->Kind() == DriverKind::Sis && adapterController_->LunTarget(lun)))) {
                Fail("a second device at ciss-lun " + ToHex(lun.data(), 8));
                return;
            }
            if (adapter_->Kind() == DriverKind::Sis) {
                // Behind the SIS adapter's controller, reached by wrapped requests.
                if (!adapterController_ || adapterController_ == controller_) {
                    Fail("a ciss-lun on a sis adapter needs an <array-controller> before it");
                    return;
                }
                adapterController_->AddLunTarget(lun, device_);
            } else {
                adapter_->AddCissTarget(lun, device_);
            }
        } else if (Has("sas-address")) {
            SasAddress address = Address("sas-address");
            for (const SasAttachment& attachment : adapter_->SasTargets()) {
                if (attachment.address == address && !failed()) {
                    Fail("a second device at sas-address " + ToHex(address.data(), 8));
                    return;
                }
            }
            adapter_->AddSasTarget(Byte("phy"), address, device_);
        } else if (Has("bus") || Has("target") || Has("lun")) {
            uint8_t bus = Byte("bus"), target = Byte("target"), lun = Byte("lun");
            if (adapter_->ScsiTargets().count(std::make_tuple(bus, target, lun)) != 0 && !failed()) {
                Fail("a second device at bus " + std::to_string(bus) + " target " +
                     std::to_string(target) + " lun " + std::to_string(lun));
                return;
            }
            adapter_->AddScsiTarget(bus, target, lun, device_);
        } else if (controller_) {
            if (adapter_->CissTargets().count(LunAddress{}) != 0) {
                Fail("a second device at ciss-lun 0000000000000000");
                return;
            }
            adapter_->AddCissTarget(LunAddress{}, device_); // the controller itself
        } else {
            Fail("a <" + name + "> needs ciss-lun, sas-address or bus/target/lun");
        }
    }

    // A 2,560-byte identify-physical-drive record (zeros, or the data given)
    // for one drive number; <field> children write named fields over it.
    void StartDriveRecord() {
        driveRecordNumber_ = static_cast<uint16_t>(Number("number", 0xFFFF, true));
        driveRecord_ = Bytes(Number("length", 0x10000, false, kDriveRecordSize), 0);
        Bytes data = Hex("data");
        if (data.size() > driveRecord_.size()) {
            Fail("'data' longer than the record");
            return;
        }
        std::copy(data.begin(), data.end(), driveRecord_.begin());
        // <at> children write into the record; it is set at the end.
        sparse_ = &driveRecord_;
        sparseDepth_ = stack_.size();
        sparseElement_ = "physical-drive-record";
        sparseApply_ = [](const Bytes&) {};
        if (!driveRecords_ || driveRecordsController_ != controller_) {
            driveRecords_ = PhysicalDriveRecords::Attach(*controller_);
            driveRecordsController_ = controller_;
        }
    }

    void StartLogicalDrive() {
        uint16_t number = static_cast<uint16_t>(Number("number", 0xFFFF, true));
        uint64_t blocks = Number64("blocks", true);
        if (failed()) {
            return;
        }
        Bytes identifier = Hex("volume-identifier");
        if (!failed() && Has("volume-identifier") && identifier.size() != 16) {
            Fail("'volume-identifier' must be 16 bytes");
        }
        if (failed()) {
            return;
        }
        auto drive = std::make_shared<LogicalDrive>(blocks);
        device_ = drive; // its <reply> children
        if (!identifier.empty()) {
            drive->SetVolumeIdentifier(identifier);
        }
        controller_->AddLogicalDrive(number, drive);
        if (adapter_->Kind() != DriverKind::Sis) {
            adapter_->AddCissTarget(LogicalDriveLun(number), drive);
        }
    }

    // On an adapter, or cascaded below an expander's phy.
    void StartExpander(bool cascaded) {
        uint8_t phys = Byte("phys", true);
        auto expander = std::make_shared<SasExpander>(Address("sas-address"), phys);
        expanders_.push_back(expander);
        expander->deviceType = Byte("type", false, SAS_EDGE_EXPANDER);
        expander->changeCount = Word("change-count");
        expander->refuseReportGeneral = Flag("refuse-report-general", false);
        if (Has("enclosure-id")) {
            expander->enclosureId = Address("enclosure-id");
        }
        const std::shared_ptr<SasExpander>& expander_ = expander;
        if (cascaded) {
            ExpanderPhy& phy = *expanderPhys_.back();
            if (phy.target || phy.expander) {
                Fail("an <expander-phy> holds one device");
            }
            phy.expander = expander;
        } else if (adapter_->Kind() == DriverKind::Sis) {
            if (!adapterController_) {
                Fail("an <expander> on a sis adapter needs an <array-controller> before it");
                return;
            }
            adapterController_->AddExpander(expander_);
        } else {
            adapter_->AttachExpander(Byte("hba-phy"), expander_);
        }
    }

    // A decimal or "0x" hex number of up to 64 bits.
    uint64_t Number64(const std::string& name, bool required = false) {
        std::string text = Text(name, required);
        if (text.empty()) {
            return 0;
        }
        char* end = nullptr;
        errno = 0;
        uint64_t value = std::strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || text[0] == '-') {
            Fail("bad number '" + text + "' in '" + name + "'");
            return 0;
        }
        return value;
    }

    // The parts of a <scsi-disk>; false for an element that is none of them.
    bool StartDiskPart(const std::string& name) {
        if (name == "stored-blocks") {
            uint64_t lba = Number64("lba", true);
            disk_->StoreBlocks(lba, Hex("data"));
        } else if (name == "log-page") {
            disk_->logPages[Byte("code", true)] = Hex("data");
        } else if (name == "vpd-page-d0") {
            disk_->vendorPageD0 = Hex("data");
            disk_->vendorPageD0Length = static_cast<uint16_t>(Number("length", 0xFFFF, false, 56));
        } else if (name == "vpd-pages") {
            disk_->supportedVpdPages = Hex("data");
        } else if (name == "supported-operation") {
            uint8_t opcode = Byte("opcode", true);
            uint16_t action = Word("service-action");
            disk_->supportedByAction[std::make_pair(opcode, action)] = Hex("data");
        } else if (name == "pending-sense") {
            disk_->pendingSense = Hex("data");
        } else {
            return false;
        }
        return true;
    }

    void StartExpanderPhy() {
        uint8_t index = Byte("index", true);
        if (failed()) {
            return;
        }
        SasExpander& expander = *expanders_.back();
        if (index >= expander.PhyCount()) {
            Fail("phy index beyond the expander's phys");
            return;
        }
        expanderPhys_.push_back(&expander.Phy(index));
        ExpanderPhy& phy = *expanderPhys_.back();
        phy.deviceType = Byte("type", false, SAS_END_DEVICE);
        phy.initiators = Byte("initiators");
        phy.targets = Byte("targets", false, SAS_TARGET_SSP);
        if (Has("sas-address")) {
            phy.address = Address("sas-address");
        }
        phy.attachedPhy = Byte("attached-phy");
        phy.linkRate = Byte("rate", false, phy.linkRate);
        phy.virtualPhy = Flag("virtual", false);
        phy.routing = Byte("routing");
        phy.refuseDiscover = Flag("refuse-discover", false);
    }

    void StartReply() {
        ScsiReply reply;
        uint8_t opcode = Byte("opcode", true);
        int page = Has("page") ? Byte("page") : kNoPage;
        reply.status = Byte("status");
        reply.data = Hex("data");
        reply.sense = Hex("sense");
        if (Has("command-status")) {
            reply.commandStatus = Word("command-status");
        }
        device_->SetReply(opcode, page, reply);
    }

    void StartAta() {
        auto device = std::make_shared<AtaDevice>();
        if (Has("identify")) {
            device->SetIdentify(Hex("identify"));
        }
        const uint8_t bus = Byte("bus", true), target = Byte("target", true), lun = Byte("lun", true);
        if (failed()) {
            return;
        }
        if (adapter_->AtaDeviceAt(bus, target, lun)) {
            Fail("a second device at bus " + std::to_string(bus) + " target " + std::to_string(target) +
                 " lun " + std::to_string(lun));
            return;
        }
        adapter_->AddAtaDevice(bus, target, lun, device);
    }

    // `data`, or `length` zero bytes that <at> children fill; `apply` takes
    // them at the element's end.
    void Sparse(const std::string& element, std::function<void(const Bytes&)> apply) {
        sparseBuffer_ = Hex("data");
        if (Has("length")) {
            if (Has("data")) {
                Fail("'data' and 'length' exclude each other");
                return;
            }
            sparseBuffer_.assign(Number("length", 0x1000000), 0);
        }
        sparse_ = &sparseBuffer_;
        sparseDepth_ = stack_.size();
        sparseElement_ = element;
        sparseApply_ = std::move(apply);
    }

    void StartAt() {
        size_t offset = Number("offset", 0x1000000, true);
        Bytes data = Hex("data");
        if (failed()) {
            return;
        }
        if (offset > sparse_->size() || data.size() > sparse_->size() - offset) {
            Fail("<at> beyond the length");
            return;
        }
        std::copy(data.begin(), data.end(), sparse_->begin() + static_cast<std::ptrdiff_t>(offset));
    }

    template <class T> void Fields(const StructFields<T>& fields, T& value) {
        std::string error;
        if (!fields.Read(*attributes_, value, used_, error)) {
            Fail(error);
        }
    }

    // A time of virtual milliseconds or "forever".
    int64_t Away(const std::string& name) {
        if (Text(name) == "forever") {
            return kForever;
        }
        return static_cast<int64_t>(Number(name, 0x7FFFFFFFu, true));
    }

    // The OS view: device nodes, OS disks and volumes.
    bool StartOsPart(const std::string& name) {
        if (name == "os-node") {
            DeviceNode node;
            Fields(DeviceNodeFields(), node);
            machine_->Os().AddNode(node);
        } else if (name == "os-disk") {
            std::string path = Text("interface", true);
            uint32_t number = static_cast<uint32_t>(Number("number", 0xFFFFFFFFu, true));
            if (failed()) {
                return true;
            }
            for (const auto& disk : machine_->Os().Disks()) {
                if (disk->InterfacePath() == path || disk->Number() == number) {
                    Fail("a second OS disk at '" + path + "' or number " + std::to_string(number));
                    return true;
                }
            }
            osDisk_ = machine_->Os().AddDisk(path, number);
            Fields(OsDiskFields(), *osDisk_);
            if (Has("adapter")) {
                // Its SCSI view is the adapter's device at the disk's address.
                const std::string adapterPath = Text("adapter");
                std::shared_ptr<Adapter> adapter = machine_->FindAdapter(adapterPath);
                if (!adapter) {
                    Fail("no adapter '" + adapterPath + "' before the OS disk");
                    return true;
                }
                const auto address = std::make_tuple(osDisk_->pathId, osDisk_->targetId, osDisk_->lun);
                auto found = adapter->ScsiTargets().find(address);
                if (found == adapter->ScsiTargets().end()) {
                    Fail("adapter '" + adapterPath + "' has no device at path-id " +
                         std::to_string(osDisk_->pathId) + " target-id " + std::to_string(osDisk_->targetId) +
                         " lun " + std::to_string(osDisk_->lun));
                    return true;
                }
                osDisk_->target = found->second;
            }
        } else if (name == "os-volume") {
            std::string volumeName = Text("name", true);
            if (!failed() && machine_->Os().Find(volumeName)) {
                Fail("a second OS volume '" + volumeName + "'");
                return true;
            }
            volume_ = machine_->Os().AddVolume(volumeName);
            std::istringstream in(Text("paths"));
            std::string path;
            while (std::getline(in, path, ',')) {
                volume_->pathNames.push_back(path);
            }
        } else {
            return false;
        }
        return true;
    }

    bool StartOsDiskPart(const std::string& name) {
        if (name == "scsi-disk" || name == "scsi-device") {
            StartScsiTarget(name, false, true);
        } else if (name == "identifier") {
            StorageIdentifier identifier;
            Fields(IdentifierFields(), identifier);
            identifier.bytes = Hex("data");
            osDisk_->identifiers.push_back(identifier);
        } else if (name == "partition") {
            Partition partition;
            Fields(PartitionFields(), partition);
            osDisk_->partitions.push_back(partition);
        } else {
            return false;
        }
        return true;
    }

    DescribedParts& Parts() { return parts_[controller_.get()]; }

    std::shared_ptr<PhysicalDriveRecords> Records() {
        if (!driveRecords_ || driveRecordsController_ != controller_) {
            driveRecords_ = PhysicalDriveRecords::Attach(*controller_);
            driveRecordsController_ = controller_;
        }
        return driveRecords_;
    }

    // The parts of an array controller beside its built-in commands.
    bool StartControllerPart(const std::string& name) {
        if (name == "sense-reply") {
            uint8_t opcode = Byte("opcode", true);
            int unit = Has("unit") ? static_cast<int>(Number("unit", 0xFFFF)) : kAnyUnit;
            int64_t parameter = Has("parameter") ? static_cast<int64_t>(Number("parameter", 0xFFFFFFFFu))
                                                 : kAnyParameter;
            std::shared_ptr<SenseReplyTable>& table = Parts().senseTables[opcode];
            if (!table) {
                table = SenseReplyTable::Attach(*controller_, opcode);
            } else if (table->Replies().count(std::make_pair(unit, parameter)) != 0 && !failed()) {
                Fail("a second reply of opcode " + std::to_string(opcode) + " for the same unit and parameter");
                return true;
            }
            Sparse(name, [table, unit, parameter](const Bytes& data) { table->Set(data, unit, parameter); });
        } else if (name == "box") {
            StartBox();
        } else if (name == "physical-report-order") {
            std::vector<LunAddress> luns;
            std::istringstream in(Text("luns", true));
            std::string item;
            Bytes bytes;
            while (!failed() && std::getline(in, item, ',')) {
                if (!ParseHex(item, bytes) || bytes.size() != 8) {
                    Fail("'luns' must list 8-byte LUNs (16 hex digits each)");
                    return true;
                }
                LunAddress lun{};
                std::copy(bytes.begin(), bytes.end(), lun.begin());
                luns.push_back(lun);
            }
            if (!failed() && !controller_->OrderPhysicalReport(luns)) {
                Fail("'luns' is not an order of the controller's physical report");
            }
        } else if (name == "special-inquiry") {
            uint16_t number = static_cast<uint16_t>(Number("number", 0xFFFF, true));
            if (failed()) {
                return true;
            }
            if (!Parts().inquiries) {
                Parts().inquiries = SpecialInquiries::Attach(*controller_);
            }
            std::shared_ptr<SpecialInquiries> inquiries = Parts().inquiries;
            Sparse(name, [inquiries, number](const Bytes& reply) { inquiries->Set(number, reply); });
        } else if (name == "controller-sep") {
            StartControllerSep();
        } else if (name == "flash-pass-through") {
            flash_ = FlashPassThrough::Attach(*controller_);
            if (Flag("carriers", false)) {
                if (!Parts().drives) {
                    Fail("'carriers' needs a <controller-drives> before it");
                    return true;
                }
                flash_->SetCarriers(Parts().drives);
            }
            if (Has("cache-module")) {
                Fail("the cache module is not described yet");
            }
        } else if (name == "controller-firmware") {
            // Over the identify reply given before it.
            const std::string revision = Text("revision", true);
            if (failed()) {
                return true;
            }
            if (Parts().firmware) {
                Fail("a second <controller-firmware>");
                return true;
            }
            auto identify = controller_->SenseData().find(CONTROLLER_IDENTIFY_CONTROLLER);
            Parts().firmware = ControllerFirmware::Attach(
                *controller_, identify != controller_->SenseData().end() ? identify->second : Bytes(512, 0),
                revision);
        } else if (name == "cache-module") {
            const uint8_t revision = Byte("revision", true);
            const bool inCacheStatus = Flag("cache-status", true);
            if (failed()) {
                return true;
            }
            if (Parts().cacheModule) {
                Fail("a second <cache-module>");
                return true;
            }
            if (inCacheStatus && !Parts().senseTables.count(CONTROLLER_CACHE_STATUS)) {
                Fail("a <cache-module> reporting in the cache status needs a <sense-reply opcode=\"0xC1\"> before it");
                return true;
            }
            Parts().cacheModule = CacheModule::Attach(*controller_, revision);
            if (inCacheStatus) {
                CacheModule::ReportInCacheStatus(*controller_, Parts().cacheModule);
            }
        } else if (name == "nvram") {
            std::vector<unsigned> ids = Numbers("ids", 0x100);
            nvram_ = ControllerNvram::Attach(*controller_, std::vector<uint8_t>(ids.begin(), ids.end()));
        } else if (name == "controller-drives") {
            if (Parts().drives) {
                Fail("a second <controller-drives>");
                return true;
            }
            Parts().drives = ControllerDrives::Attach(*adapter_, *controller_, Records());
        } else {
            return false;
        }
        return true;
    }

    // A box record: its fields, or `length` bytes and <at> children.
    void StartBox() {
        uint8_t index = Byte("index", true);
        uint8_t highByte = Byte("high-byte");
        if (failed()) {
            return;
        }
        if (!Parts().boxes) {
            Parts().boxes = EnclosureBoxes::Attach(*controller_);
        }
        std::shared_ptr<EnclosureBoxes> boxes = Parts().boxes;
        if (!boxes->Record(index, highByte).empty()) {
            Fail("a second <box> of index " + std::to_string(index));
            return;
        }
        if (Has("length") || Has("data")) {
            Sparse("box", [boxes, index, highByte](const Bytes& record) { boxes->Set(index, record, highByte); });
            return;
        }
        BoxSpec spec;
        Fields(BoxFields(), spec);
        boxes->Set(index, spec, highByte);
    }

    // A SEP behind the controller at its device number (set up at its end,
    // after its <restart> and settings).
    void StartControllerSep() {
        sepNumber_ = static_cast<uint16_t>(Number("number", 0xFFFF, true));
        if (failed()) {
            return;
        }
        if (!Parts().seps) {
            Parts().seps = ControllerSeps::Attach(*adapter_, *controller_, Records());
        }
        if (Parts().seps->SepAt(sepNumber_) ||
            adapter_->CissTargets().count(ControllerSeps::SepLun(sepNumber_)) != 0) {
            Fail("a second device at number " + std::to_string(sepNumber_));
            return;
        }
        placement_ = ControllerSepPlacement();
        Fields(PlacementFields(), placement_);
        if (!failed() && placement_.boxIndex != 0xFF &&
            (!Parts().boxes || Parts().boxes->Record(placement_.boxIndex).empty())) {
            Fail("SEP " + std::to_string(sepNumber_) + " is in box index " +
                 std::to_string(placement_.boxIndex) + ", which has no <box> before it");
            return;
        }
        ScsiIdentity identity;
        identity.peripheralType = 0x0D;
        identity.vendor = Has("inquiry-vendor") ? Text("inquiry-vendor") : placement_.vendor;
        identity.product = Has("inquiry-product") ? Text("inquiry-product") : placement_.product;
        identity.revision = Text("revision", true);
        sep_ = std::make_shared<Sep>(identity);
        SepSettings(*sep_);
        restartScripted_ = false;
        returnChange_ = SepReturnChange();
    }

    void EndControllerSep() {
        Parts().seps->Add(sepNumber_, sep_, placement_);
        if (restartScripted_) {
            Parts().seps->ScriptRestart(sepNumber_, restartAway_, returnChange_);
        }
    }

    // `generation` and `buffer-ids` of a SEP.
    void SepSettings(Sep& sep) {
        sep.generation = static_cast<uint32_t>(Number("generation", 0xFFFFFFFFu));
        if (Has("buffer-ids")) {
            std::vector<unsigned> ids = Numbers("buffer-ids", 0x100);
            sep.Firmware().AcceptBufferIds(std::vector<uint8_t>(ids.begin(), ids.end()));
        }
    }

    bool StartSepPart(const std::string& name) {
        if (name == "restart" && stack_[stack_.size() - 2] == "controller-sep") {
            restartScripted_ = true;
            restartAway_ = Away("away");
            Fields(ReturnChangeFields(), returnChange_);
        } else if (name == "reply") {
            device_ = sep_;
            StartReply();
        } else if (name == "element-type") {
            SepElementType type;
            type.typeCode = Byte("type", true);
            type.elementCount = Byte("count");
            type.overallVersion = Text("overall-version");
            std::istringstream in(Text("element-versions"));
            std::string version;
            while (std::getline(in, version, ',')) {
                type.elementVersions.push_back(version);
            }
            type.followsFirmware = Flag("follows-firmware", false);
            sep_->elementTypes.push_back(type);
        } else if (name == "version-record") {
            SepVersionRecord record;
            record.component = Byte("component", true);
            record.version = Text("version", true);
            record.followsFirmware = Flag("follows-firmware", false);
            sep_->versionRecords.push_back(record);
        } else {
            return false;
        }
        return true;
    }

    void StartBackplane() {
        uint8_t index = Byte("box-index", true);
        uint8_t version = Byte("version");
        if (Flag("updates-box", false)) {
            if (!Parts().boxes || Parts().boxes->Record(index).empty()) {
                Fail("'updates-box' needs the <box> of index " + std::to_string(index) + " before it");
                return;
            }
            flash_->AddBoxBackplane(index, version, Parts().boxes);
        } else {
            flash_->AddBackplane(index, version);
        }
    }

    void StartControllerDrive() {
        uint16_t number = static_cast<uint16_t>(Number("number", 0xFFFF, true));
        std::string kind = Text("kind", true);
        ScsiIdentity identity;
        identity.vendor = Text("vendor");
        identity.product = Text("product");
        identity.revision = Text("revision", true);
        uint8_t carrier = Byte("carrier-version");
        if (failed()) {
            return;
        }
        if (Parts().drives->DriveAt(number) || adapter_->CissTargets().count(ControllerDrives::DriveLun(number))) {
            Fail("a second device at number " + std::to_string(number));
            return;
        }
        if (kind != "disk" && kind != "sata" && kind != "tape") {
            Fail("'kind' must be disk, sata or tape");
            return;
        }
        std::shared_ptr<ControllerDrives> drives = Parts().drives;
        Sparse("controller-drive", [drives, number, kind, identity, carrier](const Bytes& record) {
            if (kind == "disk") {
                drives->AddDisk(number, identity, record, carrier);
            } else if (kind == "sata") {
                drives->AddSata(number, identity, record, carrier);
            } else {
                drives->AddTape(number, identity, record);
            }
        });
    }

    XML_Parser parser_;
    std::shared_ptr<Machine> machine_;
    std::string error_;
    std::vector<std::string> stack_;
    const Attributes* attributes_ = nullptr;
    std::set<std::string> used_;
    std::shared_ptr<Adapter> adapter_;
    std::shared_ptr<ScsiDevice> device_;
    std::shared_ptr<ArrayController> controller_;
    std::shared_ptr<ArrayController> adapterController_; // the adapter's last controller
    std::shared_ptr<PhysicalDriveRecords> driveRecords_;
    std::shared_ptr<ArrayController> driveRecordsController_;
    Bytes driveRecord_;
    uint16_t driveRecordNumber_ = 0;
    std::map<ArrayController*, std::shared_ptr<LogicalDriveReplies>> logicalReplies_;
    std::shared_ptr<NvmeDevice> nvme_;
    std::vector<std::shared_ptr<SasExpander>> expanders_; // the open <expander>s
    std::vector<ExpanderPhy*> expanderPhys_;              // the open <expander-phy>s
    std::shared_ptr<Sep> sep_;
    // Bytes of the element at depth `sparseDepth_` given by `length` and <at>
    // children, handed to `sparseApply_` at its end.
    Bytes* sparse_ = nullptr;
    Bytes sparseBuffer_;
    size_t sparseDepth_ = 0;
    std::string sparseElement_;
    std::function<void(const Bytes&)> sparseApply_;
    // The parts of each controller the description set up.
    std::map<ArrayController*, DescribedParts> parts_;
    std::shared_ptr<FlashPassThrough> flash_;
    std::shared_ptr<ControllerNvram> nvram_;
    std::shared_ptr<OsDisk> osDisk_;
    std::shared_ptr<OsVolume> volume_;
    uint16_t sepNumber_ = 0;
    ControllerSepPlacement placement_;
    bool restartScripted_ = false;
    int64_t restartAway_ = 0;
    SepReturnChange returnChange_;
    std::shared_ptr<ScsiDisk> disk_;
    std::shared_ptr<SataDrive> sata_;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Attributes map;
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        map[attributes[i]] = attributes[i + 1];
    }
    static_cast<Reader*>(data)->Start(name, map);
}

void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
    static_cast<Reader*>(data)->End();
}

} // namespace

std::shared_ptr<Machine> ReadMachineXml(const std::string& text, std::string& error) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    Reader reader(parser);
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    std::shared_ptr<Machine> machine;
    if (reader.failed()) {
        error = reader.error();
    } else if (status != XML_STATUS_OK) {
        std::ostringstream message;
        message << "line " << XML_GetCurrentLineNumber(parser) << ": "
                << XML_ErrorString(XML_GetErrorCode(parser));
        error = message.str();
    } else {
        error.clear();
        machine = reader.machine();
    }
    XML_ParserFree(parser);
    return machine;
}

std::shared_ptr<Machine> ReadMachineXmlFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ReadMachineXml(text.str(), error);
}

} // namespace Sim
} // namespace Platform
