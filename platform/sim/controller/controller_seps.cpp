/*
 * Presents enclosure processors as devices of an array controller and keeps what the controller
 * reports of them in step with their restarts. Add builds one Entry per device number and
 * registers the SEP as target, report entry, record source and activation listener. Identify
 * records are built from the Entry's placement and the SEP's running revision at each request, and
 * an activation edits that placement, so a later record shows the change. Entries hold their SEP
 * weakly: something else must keep it alive.
 */
#include "platform/sim/controller/controller_seps.h"

#include "platform/sim/description/xml_element.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t kSepDeviceType = 6;
constexpr size_t kProductId = 20;
constexpr size_t kVendorId = 12;
constexpr size_t kRevision = 92;
constexpr size_t kPort = 112;
constexpr size_t kBox = 114;
constexpr size_t kWwid = 142;
constexpr size_t kBoxIndex = 1220;
constexpr size_t kPathMap = 1736;
constexpr size_t kActivePath = 1738;
// Eight paths of 2 characters fill 16 bytes, ending right where kPathBoxes starts (1739 + 16 =
// 1755); path 3 has its port at 1745 and its box at 1758.
constexpr size_t kPathPorts = 1739;
constexpr size_t kPathBoxes = 1755;

// Longer text is cut to the width; shorter text leaves the record's zeros behind it, not spaces:
// "VASKSIM" at 12 fills 12 to 18 and byte 19 stays 0.
void PutText(Bytes& record, size_t offset, size_t width, const std::string& text) {
    std::memcpy(&record[offset], text.data(), std::min(width, text.size()));
}

Bytes RecordOf(const ControllerSepPlacement& placement, const std::string& revision) {
    Bytes record(2560, 0);
    PutText(record, kVendorId, 8, placement.vendor);
    PutText(record, kProductId, 16, placement.product);
    PutText(record, kRevision, 8, revision);
    PutText(record, kPort, 2, placement.port);
    record[kBox] = placement.box;
    std::memcpy(&record[kWwid], placement.wwid.data(), placement.wwid.size());
    record[kBoxIndex] = placement.boxIndex;
    record[kPathMap] = placement.pathMap;
    record[kActivePath] = placement.activePath;
    PutText(record, kPathPorts, 16, placement.pathPorts);
    std::memcpy(&record[kPathBoxes], placement.pathBoxes.data(), placement.pathBoxes.size());
    return record;
}

} // namespace

// The adapter and controller are held by reference and must outlive this object. Add needs
// records_, so a missing one is attached before any SEP can arrive.
ControllerSeps::ControllerSeps(Adapter& adapter, ArrayController& controller,
                               std::shared_ptr<PhysicalDriveRecords> records)
    : controller_(controller), adapter_(adapter), records_(std::move(records)) {
    if (!records_) {
        records_ = PhysicalDriveRecords::Attach(controller_);
    }
}

std::shared_ptr<ControllerSeps> ControllerSeps::Attach(Adapter& adapter, ArrayController& controller,
                                                      std::shared_ptr<PhysicalDriveRecords> records) {
    auto seps = std::make_shared<ControllerSeps>(adapter, controller, std::move(records));
    controller.AddPart(std::string(), seps);
    return seps;
}

void ControllerSeps::PlacedLuns(std::vector<LunAddress>& luns) const {
    for (const auto& entry : entries_) {
        luns.push_back(SepLun(entry.first));
    }
}

void ControllerSeps::Write(std::vector<XmlElement>& elements) const {
    for (const auto& entry : entries_) {
        std::shared_ptr<Sep> sep = entry.second->sep.lock();
        // A SEP that no longer exists is left out; one that is only away is still written.
        if (!sep) {
            continue;
        }
        XmlElement element("controller-sep");
        element.Number("number", entry.first);
        element.Set("revision", sep->Firmware().Revision());
        PlacementFields().Write(entry.second->placement, element);
        const ScsiIdentity& identity = sep->Identity();
        element.SetIf("inquiry-vendor", identity.vendor, entry.second->placement.vendor);
        element.SetIf("inquiry-product", identity.product, entry.second->placement.product);
        WriteSepSettings(*sep, element);
        const SepReturnChange& change = entry.second->change;
        if (sep->restart.leaves) {
            XmlElement restart("restart");
            // A negative time stands for no return and must not reach the unsigned cast below,
            // where it would become a huge number.
            if (sep->restart.awayMilliseconds < 0) {
                restart.Set("away", "forever");
            } else {
                restart.Number("away", static_cast<uint64_t>(sep->restart.awayMilliseconds));
            }
            ReturnChangeFields().Write(change, restart);
            element.children.insert(element.children.begin(), restart);
        }
        elements.push_back(element);
    }
}

// A placement member missing from this table would not reach the description. The table is built
// once, at the first call.
const StructFields<ControllerSepPlacement>& PlacementFields() {
    static const StructFields<ControllerSepPlacement> fields =
        StructFields<ControllerSepPlacement>()
            .Text("vendor", &ControllerSepPlacement::vendor)
            .Text("product", &ControllerSepPlacement::product)
            .Text("port", &ControllerSepPlacement::port)
            .Number("box", &ControllerSepPlacement::box)
            .Number("box-index", &ControllerSepPlacement::boxIndex)
            .Address("wwid", &ControllerSepPlacement::wwid)
            .Number("path-map", &ControllerSepPlacement::pathMap)
            .Number("active-path", &ControllerSepPlacement::activePath)
            .Text("path-ports", &ControllerSepPlacement::pathPorts)
            .Array("path-boxes", &ControllerSepPlacement::pathBoxes);
    return fields;
}

const StructFields<SepReturnChange>& ReturnChangeFields() {
    static const StructFields<SepReturnChange> fields =
        StructFields<SepReturnChange>()
            .Number("wwid-delta", &SepReturnChange::wwidLastByteDelta)
            .Text("port", &SepReturnChange::port)
            .Number("box", &SepReturnChange::box)
            .Number("active-path", &SepReturnChange::activePath);
    return fields;
}

// Number 0x0102 gives byte 6 = 0x02 and byte 7 = 0x02. Numbers must stay below 0xFF00, where 1 +
// 0xFF no longer fits byte 7.
LunAddress ControllerSeps::SepLun(uint16_t number) {
    LunAddress lun{};
    lun[6] = static_cast<uint8_t>(number);
    lun[7] = static_cast<uint8_t>(1 + (number >> 8));
    return lun;
}

// Copies the placement, so later changes go through Placement(number). Adding a number again
// replaces its Entry, and the callbacks of the former one then find nothing to lock.
void ControllerSeps::Add(uint16_t number, std::shared_ptr<Sep> sep,
                         const ControllerSepPlacement& placement) {
    auto entry = std::make_shared<Entry>();
    entry->sep = sep;
    entry->placement = placement;
    entries_[number] = entry;
    LunAddress lun = SepLun(number);
    adapter_.AddCissTarget(lun, sep);
    controller_.ListPhysicalDevice(lun, kSepDeviceType);
    controller_.TieReportEntry(lun, sep);
    std::weak_ptr<Entry> weak = entry;
    records_->SetSource(number, [weak]() {
        std::shared_ptr<Entry> held = weak.lock();
        return held ? CurrentRecord(*held) : Bytes();
    });
    // Runs at each activation, scripted or not; a default change alters nothing. The placement
    // changes at once, but while the SEP is away its record is empty, so the new values first show
    // on its return.
    sep->OnActivation([weak]() {
        std::shared_ptr<Entry> held = weak.lock();
        if (!held) {
            return;
        }
        ControllerSepPlacement& placement = held->placement;
        const SepReturnChange& change = held->change;
        // Deltas add up and wrap at 256: +8 turns 0x10 into 0x18, then 0x20, and 0xFC into 0x04.
        placement.wwid[7] = static_cast<uint8_t>(placement.wwid[7] + change.wwidLastByteDelta);
        if (!change.port.empty()) {
            placement.port = change.port;
        }
        if (change.box != 0) {
            placement.box = change.box;
        }
        // Path 0 can be asked for, hence -1 and not 0 for unchanged.
        if (change.activePath >= 0) {
            placement.activePath = static_cast<uint8_t>(change.activePath);
        }
    });
}

// An unknown number is ignored. A later call replaces the change and away time of an earlier one.
void ControllerSeps::ScriptRestart(uint16_t number, int64_t awayMilliseconds,
                                   const SepReturnChange& change) {
    auto found = entries_.find(number);
    if (found == entries_.end()) {
        return;
    }
    found->second->change = change;
    if (std::shared_ptr<Sep> sep = found->second->sep.lock()) {
        sep->restart.leaves = true;
        sep->restart.awayMilliseconds = awayMilliseconds;
    }
}

std::shared_ptr<Sep> ControllerSeps::SepAt(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? nullptr : found->second->sep.lock();
}

// Throws std::out_of_range for an unknown number, where SepAt gives null and Record an empty
// result.
const ControllerSepPlacement& ControllerSeps::Placement(uint16_t number) const {
    return entries_.at(number)->placement;
}

Bytes ControllerSeps::Record(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? Bytes() : CurrentRecord(*found->second);
}

Bytes ControllerSeps::CurrentRecord(const Entry& entry) {
    std::shared_ptr<Sep> sep = entry.sep.lock();
    if (!sep || !sep->Present()) {
        return Bytes();
    }
    return RecordOf(entry.placement, sep->Firmware().Revision());
}

} // namespace Sim
} // namespace Platform
