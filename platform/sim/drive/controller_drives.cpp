/*
 * Keeps the physical drives behind an array controller, keyed by drive number, with the record the
 * controller reports for each one. The typed Add functions build a drive and hand it to the
 * private Add, which stores an entry and registers the drive with the adapter, the controller's
 * physical device list and the record source. Records are put together on request by
 * CurrentRecord, so firmware downloads and carrier flashes show up without anything being pushed.
 * TakeCarrierImage changes the carrier part of an entry, and Write turns the entries into
 * description elements.
 */
#include "platform/sim/drive/controller_drives.h"
#include "platform/sim/description/struct_fields.h"

#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/description/xml_element.h"
#include "platform/sim/firmware/firmware_image.h"

#include <algorithm>
#include <cstdlib>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t kDiskDeviceType = 1;
// The same device type as a disk; kTapeFlag is what sets a tape's list entry apart.
constexpr uint8_t kTapeDeviceType = 1;
constexpr uint8_t kTapeFlag = 0x01;
constexpr size_t kRecordFirmware = 92; // 8 characters
constexpr size_t kRecordFirmwareWidth = 8;

// CarrierImage returns a reference, so an unknown number needs an empty image that outlives the
// call.
const Bytes kNoImage;

} // namespace

ControllerDrives::ControllerDrives(Adapter& adapter, ArrayController& controller,
                                   std::shared_ptr<PhysicalDriveRecords> records)
    : controller_(controller), adapter_(adapter), records_(std::move(records)) {
    // Tests the member because the parameter has already been moved from. Passing records in lets
    // the caller choose the object that Add registers sources with.
    if (!records_) {
        records_ = PhysicalDriveRecords::Attach(controller_);
    }
}

std::shared_ptr<ControllerDrives> ControllerDrives::Attach(Adapter& adapter, ArrayController& controller,
                                                          std::shared_ptr<PhysicalDriveRecords> records) {
    auto drives = std::make_shared<ControllerDrives>(adapter, controller, std::move(records));
    controller.AddPart(std::string(), drives);
    return drives;
}

// Appends to `luns` and keeps what the caller already collected there.
void ControllerDrives::PlacedLuns(std::vector<LunAddress>& luns) const {
    for (const auto& entry : entries_) {
        luns.push_back(DriveLun(entry.first));
    }
}

const StructFields<ControllerDriveSettings>& ControllerDriveFields() {
    typedef ControllerDriveSettings D;
    // Built once, on the first call, and shared after that. The names here are the attributes that
    // Write puts on each drive element.
    static const StructFields<D> fields = StructFields<D>(FieldReading::Plain)
                                              .Number("number", &D::number)
                                              .Required()
                                              .Always()
                                              .Text("kind", &D::kind)
                                              .Required()
                                              .Always()
                                              .Text("vendor", &D::vendor)
                                              .Always()
                                              .Text("product", &D::product)
                                              .Always()
                                              .Text("revision", &D::revision)
                                              .Required()
                                              .Always()
                                              .Number("carrier-version", &D::carrierVersion);
    return fields;
}

void ControllerDrives::Write(std::vector<XmlElement>& elements) const {
    XmlElement element("controller-drives");
    for (const auto& entry : entries_) {
        XmlElement drive("controller-drive");
        ControllerDriveSettings spec;
        spec.number = entry.first;
        const ScsiTarget* target = entry.second->drive.get();
        // Whatever is neither a tape nor a SATA drive is written as "disk", so a new drive class
        // needs its own test here.
        spec.kind = dynamic_cast<const TapeDrive*>(target) != nullptr   ? "tape"
                    : dynamic_cast<const SataDrive*>(target) != nullptr ? "sata"
                                                                         : "disk";
        if (const auto* device = dynamic_cast<const ScsiDevice*>(target)) {
            spec.vendor = device->Identity().vendor;
            spec.product = device->Identity().product;
        }
        // This is the revision running now, which after a firmware download differs from the one
        // the drive was added with.
        spec.revision = entry.second->revision();
        spec.carrierVersion = entry.second->carrierVersion;
        ControllerDriveFields().Write(spec, drive);
        // Writes the stored record, without the revision and carrier version that CurrentRecord
        // lays over it; those two have attributes of their own. The carrier image and flash count
        // are not written.
        drive.SparseBytes(entry.second->record);
        element.Add(drive);
    }
    elements.push_back(element);
}

LunAddress ControllerDrives::DriveLun(uint16_t number) {
    return DeviceNumberLun(number);
}

std::shared_ptr<ScsiDisk> ControllerDrives::AddDisk(uint16_t number, const ScsiIdentity& identity,
                                                    const Bytes& record, uint8_t carrierVersion) {
    auto disk = std::make_shared<ScsiDisk>(identity);
    ScsiDisk* raw = disk.get();
    // The callback may hold a raw pointer because the entry that stores it also owns the disk. It
    // asks the disk on each call, so a later download is seen.
    Add(number, disk, [raw]() { return raw->Firmware().Revision(); }, record, kDiskDeviceType, 0,
        carrierVersion);
    return disk;
}

std::shared_ptr<SataDrive> ControllerDrives::AddSata(uint16_t number, const ScsiIdentity& identity,
                                                     const Bytes& record, uint8_t carrierVersion) {
    auto drive = std::make_shared<SataDrive>();
    drive->SetIdentity(identity);
    SataDrive* raw = drive.get();
    // The ATA store has no revision until a download installs one.
    const std::string first = identity.revision;
    Add(number, drive,
        [raw, first]() {
            const std::string& running = raw->Ata().Firmware().Revision();
            // A drive added with revision "A001" reports that until its store has a revision, say
            // "A002", and reports the store's from then on.
            return running.empty() ? first : running;
        },
        record, kDiskDeviceType, 0, carrierVersion);
    return drive;
}

std::shared_ptr<TapeDrive> ControllerDrives::AddTape(uint16_t number, const ScsiIdentity& identity,
                                                     const Bytes& record) {
    auto tape = std::make_shared<TapeDrive>(identity);
    TapeDrive* raw = tape.get();
    // Tapes take no carrier version from the caller; theirs starts at 0.
    Add(number, tape, [raw]() { return raw->Firmware().Revision(); }, record, kTapeDeviceType,
        kTapeFlag, 0);
    return tape;
}

void ControllerDrives::Add(uint16_t number, std::shared_ptr<ScsiTarget> drive,
                           std::function<std::string()> revision, const Bytes& record,
                           uint8_t deviceType, uint8_t flags, uint8_t carrierVersion) {
    auto entry = std::make_shared<Entry>();
    entry->drive = drive;
    entry->revision = std::move(revision);
    entry->record = record;
    // CurrentRecord writes at fixed offsets, so the record is padded to at least kDriveRecordSize.
    // A longer one keeps its full length.
    entry->record.resize(std::max(entry->record.size(), kDriveRecordSize), 0);
    entry->carrierVersion = carrierVersion;
    // Adding under a number already in use replaces that entry, along with its carrier image and
    // flash count.
    entries_[number] = entry;
    const LunAddress lun = DriveLun(number);
    adapter_.AddCissTarget(lun, drive);
    controller_.ListPhysicalDevice(lun, deviceType, flags);
    controller_.TieReportEntry(lun, drive);
    // A weak pointer keeps the record source from holding the entry alive; once the entry is gone,
    // the source returns an empty record.
    std::weak_ptr<Entry> weak = entry;
    records_->SetSource(number, [weak]() {
        std::shared_ptr<Entry> held = weak.lock();
        return held ? CurrentRecord(*held) : Bytes();
    });
}

// Gives null for an unknown number, but does return a drive that is not present, unlike Record,
// which is empty for it.
std::shared_ptr<ScsiTarget> ControllerDrives::DriveAt(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? nullptr : found->second->drive;
}

std::string ControllerDrives::Revision(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? std::string() : found->second->revision();
}

Bytes ControllerDrives::Record(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? Bytes() : CurrentRecord(*found->second);
}

Bytes ControllerDrives::CurrentRecord(const Entry& entry) {
    if (!entry.drive->Present()) {
        return Bytes();
    }
    // Works on a copy, so the stored record keeps the bytes it was added with.
    Bytes record = entry.record;
    std::string revision = entry.revision();
    // The field is exactly 8 characters: "A001" gets four blanks and a longer revision is cut, so
    // the copy fills bytes 92 to 99 and no more.
    revision.resize(kRecordFirmwareWidth, ' ');
    std::copy(revision.begin(), revision.end(), record.begin() + kRecordFirmware);
    record[kDriveCarrierApplicationVersion] = entry.carrierVersion;
    return record;
}

uint8_t ControllerDrives::CarrierVersion(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? 0 : found->second->carrierVersion;
}

// The reference points into the entry, so a later flash changes what it shows, and adding a drive
// again under this number can end its life.
const Bytes& ControllerDrives::CarrierImage(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? kNoImage : found->second->carrierImage;
}

int ControllerDrives::CarrierFlashes(uint16_t number) const {
    auto found = entries_.find(number);
    return found == entries_.end() ? 0 : found->second->carrierFlashes;
}

ScsiReply ControllerDrives::TakeCarrierImage(const ControllerCommand& command) {
    // Byte 9 of the CDB is read below, so at least 10 bytes are needed.
    if (command.cdb.size() < 10) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    // The low byte of the number is in byte 2 and the high byte in byte 9: 0x05 and 0x01 give
    // 0x0105, drive 261.
    const uint16_t number = static_cast<uint16_t>(command.cdb[2] | (command.cdb[9] << 8));
    auto found = entries_.find(number);
    if (found == entries_.end() || !found->second->drive->Present()) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    std::string revision;
    // Sense 0x26 blames the data sent, while 0x24 above blames the CDB. Both are checked before
    // the entry is touched, so a refused image leaves the old one in place.
    if (CheckFirmwareImage(command.dataOut, revision) != ImageCheck::Complete) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
    }
    Entry& entry = *found->second;
    entry.carrierImage = command.dataOut;
    // Takes the leading decimal digits: "3.10" gives 3, and text without leading digits gives 0.
    // Only the low 8 bits are kept, as the version is one byte in the record.
    entry.carrierVersion = static_cast<uint8_t>(std::strtoul(revision.c_str(), nullptr, 10));
    ++entry.carrierFlashes;
    return ScsiReply();
}

} // namespace Sim
} // namespace Platform
