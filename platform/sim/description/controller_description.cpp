/*
 * Builds the parts of a simulated array controller from the child elements of <array-controller>:
 * canned replies, boxes, SEPs, drives, firmware, cache module, NVRAM and maintenance state. Most
 * parts are attached to the open controller when an element first needs them and kept in the
 * DescriptionReader, so later elements add to the same part. Many handlers look at what earlier
 * elements left, which makes the order in the description matter. Raw bytes are delivered through
 * callbacks given to Sparse, while SEPs and drive records are completed by End handlers once their
 * children are read.
 */
#include "platform/sim/description/description_reader.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/cache_module.h"
#include "platform/sim/controller/controller_nvram.h"
#include "platform/sim/controller/controller_seps.h"
#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/controller/drives/drive_record_fields.h"
#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/controller/enclosure_boxes.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/controller/flash_pass_through.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/enclosure/sep.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace Platform {
namespace Sim {

namespace {

// The identify-physical-drive records of the open controller.
std::shared_ptr<PhysicalDriveRecords> Records(DescriptionReader& r) {
    // The records are kept together with the controller they were attached to, so the first
    // request under another controller attaches a new set. SEPs, drives and
    // <physical-drive-record> elements of one controller all get the same object and see each
    // other's records.
    if (!r.driveRecords || r.driveRecordsController != r.controller) {
        r.driveRecords = PhysicalDriveRecords::Attach(*r.controller);
        r.driveRecordsController = r.controller;
    }
    return r.driveRecords;
}

// One logical drive's configuration, status and pairs
// (platform/sim/controller/drives/logical_drive_replies.h); `fail` names the
// opcodes (hex list) its replies fail.
void StartLogicalDriveConfig(DescriptionReader& r) {
    // A reference to the map entry, so that the attached object is stored there and the next
    // logical drive of this controller finds it.
    std::shared_ptr<LogicalDriveReplies>& replies = r.logicalReplies[r.controller.get()];
    if (!replies) {
        replies = LogicalDriveReplies::Attach(*r.controller);
    }
    uint16_t unit = static_cast<uint16_t>(r.Number("unit", 0xFFFF, true));
    LogicalDriveSpec spec;
    r.Fields(LogicalDriveSpecFields(), spec);
    if (r.failed()) {
        return;
    }
    r.Fields(LogicalDriveInfoFields(), spec.info);
    // The drive is set before its pairs and failing opcodes, which are then added under the same
    // unit number.
    replies->Set(unit, spec);
    std::vector<unsigned> pairs = r.Numbers("pairs", 0x10000);
    // The list is flat: 0, 5, 1, 7 means value 5 for drive 0 and value 7 for drive 1. An odd count
    // would leave a drive without a value.
    if (pairs.size() % 2 != 0) {
        r.Fail("'pairs' must list drive, value pairs");
        return;
    }
    // Without the attribute SetPairs is not called at all, so the replies keep whatever they hold
    // for this unit.
    if (r.Has("pairs")) {
        std::vector<std::pair<unsigned, uint16_t>> entries;
        for (size_t i = 0; i < pairs.size(); i += 2) {
            entries.push_back({pairs[i], static_cast<uint16_t>(pairs[i + 1])});
        }
        replies->SetPairs(unit, entries);
    }
    for (unsigned opcode : r.Numbers("fail", 0x100)) {
        replies->Fail(unit, static_cast<uint8_t>(opcode));
    }
}

// The parts of an array controller beside its built-in commands.
void StartSenseReply(DescriptionReader& r) {
    uint8_t opcode = r.Byte("opcode", true);
    // A missing unit or parameter becomes a wildcard, so a single reply can serve every request of
    // the opcode.
    int unit = r.Has("unit") ? static_cast<int>(r.Number("unit", 0xFFFF)) : kAnyUnit;
    int64_t parameter = r.Has("parameter") ? static_cast<int64_t>(r.Number("parameter", 0xFFFFFFFFu))
                                         : kAnyParameter;
    // One table exists per opcode, and replies for other units or parameters join it. The
    // reference makes the newly attached table stay in the map.
    std::shared_ptr<SenseReplyTable>& table = r.Parts().senseTables[opcode];
    if (!table) {
        table = SenseReplyTable::Attach(*r.controller, opcode);
    } else if (table->Replies().count(std::make_pair(unit, parameter)) != 0 && !r.failed()) {
        r.Fail("a second reply of opcode " + std::to_string(opcode) + " for the same unit and parameter");
        return;
    }
    r.Sparse("sense-reply", [table, unit, parameter](const Bytes& data) { table->Set(data, unit, parameter); });
}

void StartPhysicalReportOrder(DescriptionReader& r) {
    std::vector<LunAddress> luns;
    std::istringstream in(r.Text("luns", true));
    std::string item;
    Bytes bytes;
    while (!r.failed() && std::getline(in, item, ',')) {
        // A LUN address is 8 bytes, so each item must be 16 hex digits; the size check also
        // protects the copy into the fixed array below.
        if (!ParseHex(item, bytes) || bytes.size() != 8) {
            r.Fail("'luns' must list 8-byte LUNs (16 hex digits each)");
            return;
        }
        LunAddress lun{};
        std::copy(bytes.begin(), bytes.end(), lun.begin());
        luns.push_back(lun);
    }
    // The order is applied only after the whole list has been parsed. It is checked against the
    // report as it stands at this point, so the elements that add physical devices belong before
    // this one.
    if (!r.failed() && !r.controller->OrderPhysicalReport(luns)) {
        r.Fail("'luns' is not an order of the controller's physical report");
    }
}

void StartSpecialInquiry(DescriptionReader& r) {
    uint16_t number = static_cast<uint16_t>(r.Number("number", 0xFFFF, true));
    if (r.failed()) {
        return;
    }
    // The first <special-inquiry> attaches the handler; later ones for the same controller reuse
    // it.
    if (!r.Parts().inquiries) {
        r.Parts().inquiries = SpecialInquiries::Attach(*r.controller);
    }
    std::shared_ptr<SpecialInquiries> inquiries = r.Parts().inquiries;
    r.Sparse("special-inquiry", [inquiries, number](const Bytes& reply) { inquiries->Set(number, reply); });
}

void StartFlashPassThrough(DescriptionReader& r) {
    // Kept in r.flash because the <backplane> children add themselves to it.
    r.flash = FlashPassThrough::Attach(*r.controller);
    if (r.Flag("carriers", false)) {
        // The carriers are those of the controller's drives, so the <controller-drives> element
        // must already have created them.
        if (!r.Parts().drives) {
            r.Fail("'carriers' needs a <controller-drives> before it");
            return;
        }
        r.flash->SetCarriers(r.Parts().drives);
    }
    if (r.Has("cache-module")) {
        r.Fail("the cache module is not described yet");
    }
}

void StartControllerFirmware(DescriptionReader& r) {
    // Over the identify reply given before it.
    ControllerFirmwareSettings settings;
    r.Fields(ControllerFirmwareFields(), settings);
    const std::string revision = settings.revision;
    if (r.failed()) {
        return;
    }
    if (r.Parts().firmware) {
        r.Fail("a second <controller-firmware>");
        return;
    }
    // Uses the identify reply stored so far, such as one from an earlier <controller-command>. If
    // there is none, the firmware starts from 512 zero bytes.
    auto identify = r.controller->SenseData().find(CONTROLLER_IDENTIFY_CONTROLLER);
    r.Parts().firmware = ControllerFirmware::Attach(
        *r.controller, identify != r.controller->SenseData().end() ? identify->second : Bytes(512, 0),
        revision);
}

void StartCacheModule(DescriptionReader& r) {
    CacheModuleSettings settings;
    r.Fields(CacheModuleFields(), settings);
    const uint8_t revision = settings.revision;
    const bool inCacheStatus = settings.inCacheStatus;
    if (r.failed()) {
        return;
    }
    if (r.Parts().cacheModule) {
        r.Fail("a second <cache-module>");
        return;
    }
    // Checked before the module is attached, so a refused element leaves no cache module behind.
    // The module reports through the reply table of that opcode, which only an earlier
    // <sense-reply> creates.
    if (inCacheStatus && !r.Parts().senseTables.count(CONTROLLER_CACHE_STATUS)) {
        r.Fail("a <cache-module> reporting in the cache status needs a <sense-reply opcode=\"0xC1\"> before it");
        return;
    }
    r.Parts().cacheModule = CacheModule::Attach(*r.controller, revision);
    if (inCacheStatus) {
        CacheModule::ReportInCacheStatus(*r.controller, r.Parts().cacheModule);
    }
}

void StartNvram(DescriptionReader& r) {
    std::vector<unsigned> ids = r.Numbers("ids", 0x100);
    // Kept in r.nvram so that the <content> children can fill the ids listed here.
    r.nvram = ControllerNvram::Attach(*r.controller, std::vector<uint8_t>(ids.begin(), ids.end()));
}

void StartControllerDrives(DescriptionReader& r) {
    if (r.Parts().drives) {
        r.Fail("a second <controller-drives>");
        return;
    }
    // Takes the shared records, so drives added later and <physical-drive-record> elements work on
    // the same set.
    r.Parts().drives = ControllerDrives::Attach(*r.adapter, *r.controller, Records(r));
}

// A box record: its fields, or `length` bytes and <at> children.
void StartBox(DescriptionReader& r) {
    uint8_t index = r.Byte("index", true);
    uint8_t highByte = r.Byte("high-byte");
    if (r.failed()) {
        return;
    }
    if (!r.Parts().boxes) {
        r.Parts().boxes = EnclosureBoxes::Attach(*r.controller);
    }
    std::shared_ptr<EnclosureBoxes> boxes = r.Parts().boxes;
    // An empty record means no box is there. Index and high byte form the key together: the same
    // index with another high byte is a different box.
    if (!boxes->Record(index, highByte).empty()) {
        r.Fail("a second <box> of index " + std::to_string(index));
        return;
    }
    // Either attribute selects the raw form, in which the record is taken as bytes and the named
    // box fields are not applied.
    if (r.Has("length") || r.Has("data")) {
        r.Sparse("box", [boxes, index, highByte](const Bytes& record) { boxes->Set(index, record, highByte); });
        return;
    }
    BoxSpec spec;
    r.Fields(BoxFields(), spec);
    boxes->Set(index, spec, highByte);
}

// A SEP behind the controller at its device number (set up at its end,
// after its <restart> and settings).
void StartControllerSep(DescriptionReader& r) {
    r.sepNumber = static_cast<uint16_t>(r.Number("number", 0xFFFF, true));
    if (r.failed()) {
        return;
    }
    if (!r.Parts().seps) {
        r.Parts().seps = ControllerSeps::Attach(*r.adapter, *r.controller, Records(r));
    }
    // The number is tested both among the SEPs and among the adapter's targets, since a drive or
    // another device may already answer at the same LUN.
    if (r.Parts().seps->SepAt(r.sepNumber) ||
        r.adapter->CissTargets().count(ControllerSeps::SepLun(r.sepNumber)) != 0) {
        r.Fail("a second device at number " + std::to_string(r.sepNumber));
        return;
    }
    r.placement = ControllerSepPlacement();
    r.Fields(PlacementFields(), r.placement);
    // Box index 0xFF stands for a SEP that is in no described box and passes without one. Any
    // other index needs a non-empty box record: index 1 requires an earlier <box index="1">.
    if (!r.failed() && r.placement.boxIndex != 0xFF &&
        (!r.Parts().boxes || r.Parts().boxes->Record(r.placement.boxIndex).empty())) {
        r.Fail("SEP " + std::to_string(r.sepNumber) + " is in box index " +
             std::to_string(r.placement.boxIndex) + ", which has no <box> before it");
        return;
    }
    ScsiIdentity identity;
    // 0x0D is the SCSI peripheral type of an enclosure services device.
    identity.peripheralType = 0x0D;
    // The INQUIRY strings follow the placement unless given on their own, which lets a SEP answer
    // INQUIRY with another vendor or product than its placement has.
    identity.vendor = r.Has("inquiry-vendor") ? r.Text("inquiry-vendor") : r.placement.vendor;
    identity.product = r.Has("inquiry-product") ? r.Text("inquiry-product") : r.placement.product;
    identity.revision = r.Text("revision", true);
    r.sep = std::make_shared<Sep>(identity);
    SepSettings(r, *r.sep);
    // The reader reuses these members for each SEP. Without the reset, a SEP without a <restart>
    // would inherit the one scripted for the SEP before it.
    r.restartScripted = false;
    r.returnChange = SepReturnChange();
}

// Runs after the children, so the SEP is added with its settings complete. The restart is scripted
// by device number and therefore comes after Add, which makes that number known.
void EndControllerSep(DescriptionReader& r) {
    r.Parts().seps->Add(r.sepNumber, r.sep, r.placement);
    if (r.restartScripted) {
        r.Parts().seps->ScriptRestart(r.sepNumber, r.restartAway, r.returnChange);
    }
}

void StartBackplane(DescriptionReader& r) {
    BackplaneSettings settings;
    r.Fields(BackplaneFields(), settings);
    const uint8_t index = settings.boxIndex;
    const uint8_t version = settings.version;
    // A backplane that updates its box gets the box records as well, so that box must already be
    // described. Otherwise only the index and version are registered.
    if (settings.updatesBox) {
        if (!r.Parts().boxes || r.Parts().boxes->Record(index).empty()) {
            r.Fail("'updates-box' needs the <box> of index " + std::to_string(index) + " before it");
            return;
        }
        r.flash->AddBoxBackplane(index, version, r.Parts().boxes);
    } else {
        r.flash->AddBackplane(index, version);
    }
}

void StartControllerDrive(DescriptionReader& r) {
    ControllerDriveSettings spec;
    r.Fields(ControllerDriveFields(), spec);
    const uint16_t number = spec.number;
    const std::string kind = spec.kind;
    ScsiIdentity identity;
    identity.vendor = spec.vendor;
    identity.product = spec.product;
    identity.revision = spec.revision;
    const uint8_t carrier = spec.carrierVersion;
    if (r.failed()) {
        return;
    }
    // Looks beyond the drives themselves, because another kind of device may already occupy the
    // LUN that belongs to this number.
    if (r.Parts().drives->DriveAt(number) || r.adapter->CissTargets().count(ControllerDrives::DriveLun(number))) {
        r.Fail("a second device at number " + std::to_string(number));
        return;
    }
    if (kind != "disk" && kind != "sata" && kind != "tape") {
        r.Fail("'kind' must be disk, sata or tape");
        return;
    }
    std::shared_ptr<ControllerDrives> drives = r.Parts().drives;
    // Captures copies of the values, as the locals are gone if the record is delivered after this
    // handler returns. The carrier version is passed for disks and SATA drives but not for tapes.
    r.Sparse("controller-drive", [drives, number, kind, identity, carrier](const Bytes& record) {
        if (kind == "disk") {
            drives->AddDisk(number, identity, record, carrier);
        } else if (kind == "sata") {
            drives->AddSata(number, identity, record, carrier);
        } else {
            drives->AddTape(number, identity, record);
        }
    });
}

// A 2,560-byte identify-physical-drive record (zeros, or the data given)
// for one drive number; <field> children write named fields over it.
void StartDriveRecord(DescriptionReader& r) {
    r.driveRecordNumber = static_cast<uint16_t>(r.Number("number", 0xFFFF, true));
    // Zero-filled at the given length, or at the standard record size without one. Data shorter
    // than the record leaves the remaining bytes zero.
    r.driveRecord = Bytes(r.Number("length", 0x10000, false, kDriveRecordSize), 0);
    Bytes data = r.Hex("data");
    if (data.size() > r.driveRecord.size()) {
        r.Fail("'data' longer than the record");
        return;
    }
    std::copy(data.begin(), data.end(), r.driveRecord.begin());
    // <at> children write into the record; it is set at the end.
    r.SparseOver(r.driveRecord, "physical-drive-record");
    // The result is not needed here. The call makes sure r.driveRecords belongs to this
    // controller, because EndDriveRecord uses it without checking.
    Records(r);
}

// The maintenance state: drives (the maximum), where the extended flags
// lie, the structure's first bytes as hex (the controller's own fields
// are written over them), and the two faults.
void StartMaintenance(DescriptionReader& r) {
    MaintenanceSettings settings;
    r.Fields(MaintenanceFields(), settings);
    if (r.failed()) {
        return;
    }
    auto state = r.controller->EnableMaintenance(settings.drives);
    // The flags are moved only when the description gives a position; otherwise they stay where
    // EnableMaintenance put them.
    if (settings.placed) {
        state->PlaceExtendedFlags(settings.extendedOffset);
    }
    if (settings.data.size() > state->structure.size()) {
        r.Fail("'data' longer than the maintenance structure");
        return;
    }
    // Overwrites just the first bytes: 4 bytes of data change the first 4 and leave the rest of
    // the structure as it was.
    std::copy(settings.data.begin(), settings.data.end(), state->structure.begin());
    state->zeroExtendedOffset = settings.zeroExtendedOffset;
    state->replyLength = settings.replyLength;
}

// Storing waits for the end of the element, so the bytes and fields written by its children are
// part of the record.
void EndDriveRecord(DescriptionReader& r) { r.driveRecords->Set(r.driveRecordNumber, r.driveRecord); }

void StartDriveRecordField(DescriptionReader& r) {
    std::string error;
    // The second condition keeps the reader's own error about a missing name or value from being
    // replaced by the field error that follows from it.
    if (!SetDriveRecordField(r.driveRecord, r.Text("name", true), r.Text("value", true), error) && !r.failed()) {
        r.Fail(error);
    }
}

void StartControllerCommand(DescriptionReader& r) {
    uint8_t opcode = r.Byte("opcode", true);
    // The callback shares ownership of the controller and so does not rely on r.controller when
    // the bytes arrive.
    std::shared_ptr<ArrayController> controller = r.controller;
    r.Sparse("controller-command", [controller, opcode](const Bytes& data) {
        controller->SetSenseData(opcode, data);
    });
}

// Adds a line to the physical report only; no device is created here to answer at that LUN.
void StartPhysicalReportEntry(DescriptionReader& r) {
    r.controller->ReportPhysicalDevice(r.Address("lun"), r.Byte("type", true), r.Byte("flags"));
}

void StartLogicalReportEntry(DescriptionReader& r) {
    r.controller->ReportLogicalDevice(r.Address("lun"), r.Hex("identifier"));
}

// Writes to the NVRAM of the enclosing <nvram> element, which must have been opened first.
void StartNvramContent(DescriptionReader& r) { r.nvram->SetContent(r.Byte("id", true), r.Hex("data")); }

// A restart the SEP behind the controller is scripted to make.
void StartSepRestart(DescriptionReader& r) {
    // Only notes the restart. The SEP is not yet added to the controller while its children are
    // read, so EndControllerSep hands the script over.
    r.restartScripted = true;
    r.restartAway = r.Away("away");
    r.Fields(ReturnChangeFields(), r.returnChange);
}

} // namespace

// Appends these rules to those already in the list. Only <controller-sep> and
// <physical-drive-record> have an end handler, as they alone gather state from their children that
// must be stored when they close. The parent name limits where an element is accepted, so
// StartBackplane can count on r.flash and StartNvramContent on r.nvram.
void AddControllerRules(ElementRules& rules) {
    rules.insert(rules.end(), {
        {"sense-reply", "array-controller", StartSenseReply, nullptr},
        {"box", "array-controller", StartBox, nullptr},
        {"physical-report-order", "array-controller", StartPhysicalReportOrder, nullptr},
        {"special-inquiry", "array-controller", StartSpecialInquiry, nullptr},
        {"controller-sep", "array-controller", StartControllerSep, EndControllerSep},
        {"restart", "controller-sep", StartSepRestart, nullptr},
        {"flash-pass-through", "array-controller", StartFlashPassThrough, nullptr},
        {"backplane", "flash-pass-through", StartBackplane, nullptr},
        {"controller-firmware", "array-controller", StartControllerFirmware, nullptr},
        {"cache-module", "array-controller", StartCacheModule, nullptr},
        {"nvram", "array-controller", StartNvram, nullptr},
        {"content", "nvram", StartNvramContent, nullptr},
        {"controller-drives", "array-controller", StartControllerDrives, nullptr},
        {"controller-drive", "controller-drives", StartControllerDrive, nullptr},
        {"physical-report-entry", "array-controller", StartPhysicalReportEntry, nullptr},
        {"logical-drive-config", "array-controller", StartLogicalDriveConfig, nullptr},
        {"logical-report-entry", "array-controller", StartLogicalReportEntry, nullptr},
        {"physical-drive-record", "array-controller", StartDriveRecord, EndDriveRecord},
        {"field", "physical-drive-record", StartDriveRecordField, nullptr},
        {"maintenance", "array-controller", StartMaintenance, nullptr},
        {"controller-command", "array-controller", StartControllerCommand, nullptr},
    });
}

} // namespace Sim
} // namespace Platform
