/*
 * Populates the default machine's controller with nine disks and a tape. Each device gets a drive
 * record, a simulated device and a special inquiry reply under one device number, and the numbers
 * are then entered as bitmaps in the caller's identify reply. That reply is changed in place, so
 * the caller has to give it to the controller afterwards. Box records get their drive bitmap
 * through the same map helper.
 */
#include "platform/sim/builders/default_machine_drives.h"

#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/builders/default_machine.h"
#include "platform/sim/enclosure/controller_sep_records.h"

#include <cstring>
#include <string>

namespace Platform {
namespace Sim {

// These are the drives whose table row in AddDefaultControllerDrives says box 1; moving a drive
// between boxes means changing both places.
const std::vector<unsigned>& DefaultCageDrives() {
    static const std::vector<unsigned> drives = {0, 1, 2, 3, 4, 8};
    return drives;
}

namespace {

// Positions of the extended maps in the replies (inside each structure).
constexpr size_t kBusExtendedMapOffset = 407, kBusExtendedMap = 1300;
// The two maps start 40 bytes apart, which leaves the first one room for 320 drive bits.
constexpr size_t kIdentifyPresentAt = 600, kIdentifyNonDiskAt = 640;

// Writes the map's offset into the 16-bit field, then sets one bit per drive. Bits are only set
// and not cleared, so the map area should start out zero, and an offset above 65535 would be
// truncated. For the box record, field 407 receives 1300 and the bits are counted from byte 1300.
void SetMap(Bytes& reply, size_t field, size_t at, const std::vector<unsigned>& drives) {
    PutReply16(reply, field, static_cast<uint16_t>(at));
    for (unsigned drive : drives) {
        SetReplyBit(reply, at, drive);
    }
}

struct Drive {
    uint16_t number;
    const char* model;
    uint8_t deviceType; // 1 SATA, 2 SAS
    uint32_t rpm;       // 1: solid state
    // The physical box number, not the index of the box: box 3 is the backplane stored at index 2.
    uint8_t box, bay;
};

// What drive discovery, the drive read and the array read take from a
// drive's record: identity, place, WWID, 512-byte blocks in 4,096-byte
// physical blocks, present.
Bytes DriveRecordOf(const Drive& d, unsigned copy) {
    DriveRecordSpec spec;
    spec.model = d.model;
    spec.serialNumber = "VKPD000" + std::to_string(d.number);
    spec.firmware = "1.00";
    spec.port = d.box == 1 ? "1E" : "1I";
    spec.rpm = d.rpm;
    spec.deviceType = d.deviceType;
    spec.logicalBlockSize = 512;
    spec.totalBlocks = 2000000;
    spec.reservedBlocks = 1000;
    spec.deviceFlags = 0x01;
    // The exponent is a power of two: 512 << 3 gives the 4,096-byte physical block.
    spec.blocksPerPhysicalExponent = 3;
    Bytes record = DriveRecord(spec);
    record[kDriveBox] = d.box;
    record[kDriveBay] = d.bay;
    // Bytes 4 and 5 carry the copy and the last byte the drive number, so drive 7 of copy 1 ends
    // in 00 01 D0 07.
    const uint8_t wwid[8] = {0x50, 0x00, 0xC5, 0x00, static_cast<uint8_t>(copy >> 8),
                             static_cast<uint8_t>(copy), 0xD0, static_cast<uint8_t>(d.number)};
    std::memcpy(&record[kDriveWwid], wwid, sizeof(wwid));
    return record;
}

// This deviceType is the SCSI peripheral type, 0x00 for a disk and 0x01 for a tape, and not the
// SATA or SAS code of Drive; the SATA drive also passes 0x00.
Bytes InquiryOf(const char* product, const std::string& serial, uint8_t deviceType) {
    SpecialInquirySpec inquiry;
    inquiry.product = product;
    inquiry.revision = "1.00";
    inquiry.serial = serial;
    inquiry.deviceType = deviceType;
    return SpecialInquiryReply(inquiry);
}

} // namespace

Bytes WithBoxDrives(Bytes busRecord, const std::vector<unsigned>& drives) {
    SetMap(busRecord, kBusExtendedMapOffset, kBusExtendedMap, drives);
    return busRecord;
}

void AddDefaultControllerDrives(DefaultMachine& parts, Bytes& identify, unsigned copy) {
    auto inquiries = SpecialInquiries::Attach(*parts.controller);
    parts.inquiries = inquiries;

    const char* const sas = "VASKSIM SAS 1200G";
    const Drive drives[] = {
        {0, sas, 2, 10000, 1, 1}, {1, sas, 2, 10000, 1, 2}, {2, sas, 2, 10000, 1, 3},
        {3, sas, 2, 10000, 1, 4}, {4, sas, 2, 10000, 1, 5}, {5, sas, 2, 10000, 3, 1},
        {6, sas, 2, 10000, 3, 2}, {7, "VASKSIM SATA 2000G", 1, 7200, 3, 3},
        {8, "VASKSIM SAS SSD 800G", 2, 1, 1, 6},
    };
    std::vector<unsigned> present;
    for (const Drive& d : drives) {
        const Bytes record = DriveRecordOf(d, copy);
        ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = d.model;
        identity.revision = "1.00";
        if (d.deviceType == 1) {
            parts.drives->AddSata(d.number, identity, record);
        } else {
            parts.drives->AddDisk(d.number, identity, record);
        }
        // The serial is built the same way as in DriveRecordOf, so the inquiry and the record name
        // the same drive.
        inquiries->Set(d.number, InquiryOf(d.model, "VKPD000" + std::to_string(d.number), 0x00));
        present.push_back(d.number);
    }

    DriveRecordSpec tapeSpec;
    tapeSpec.port = "2I";
    Bytes tapeRecord = DriveRecord(tapeSpec);
    tapeRecord[kDriveBox] = 3;
    tapeRecord[kDriveBay] = 8;
    ScsiIdentity tape;
    tape.vendor = "VASKSIM";
    tape.product = "TAPE-SIM";
    tape.revision = "T100";
    parts.drives->AddTape(40, tape, tapeRecord);
    inquiries->Set(40, InquiryOf("TAPE-SIM        ", "VKTP0040", 0x01));
    present.push_back(40);

    // The tape's number 40 goes into both maps: it is present, and the second map marks it as not
    // a disk.
    SetMap(identify, kIdentifyExtendedDrivePresentOffset, kIdentifyPresentAt, present);
    SetMap(identify, kIdentifyExtendedNonDiskOffset, kIdentifyNonDiskAt, {40});
}

} // namespace Sim
} // namespace Platform
