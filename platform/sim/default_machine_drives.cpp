/*
 * Gives the default machine's array controller six drives and a tape, and builds the replies
 * through which a host finds them. AddDefaultControllerDrives registers each device, collects the
 * drive numbers and then writes them as bitmaps into the identify and configuration replies.
 * SetMap writes those maps, and also the one in the bus record that WithBoxDrives returns.
 * MakeAdapterDisk stands apart: it scripts the SCSI replies of a single disk.
 */
#include "platform/sim/default_machine_drives.h"

#include "platform/sim/controller/controller_drives.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/enclosure/controller_sep_records.h"
#include "platform/sim/default_machine.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Platform {
namespace Sim {

namespace {

// Positions of the extended maps in the replies (inside each structure).
constexpr size_t kBusExtendedMapOffset = 407, kBusExtendedMap = 1300;
// The two maps lie 40 bytes apart, room for 320 drive bits, so 256 drives (32 bytes) fit without
// running into the next map. The configuration maps at 700 and 740 keep the same distance.
constexpr size_t kIdentifyPresentAt = 600, kIdentifyNonDiskAt = 640;
constexpr size_t kConfigAssigned = 10, kConfigDataOffset = 250, kConfigSpareOffset = 252,
                 kConfigDataAt = 700, kConfigSpareAt = 740;
constexpr size_t kIdentifyConfiguredLogicalDrives = 0;

// Stores the map's position in its offset field, then sets one bit per drive. Bits are only added,
// so the map area must be zero beforehand.
void SetMap(Bytes& reply, size_t field, size_t at, const std::vector<unsigned>& drives) {
    PutReply16(reply, field, static_cast<uint16_t>(at));
    for (unsigned drive : drives) {
        SetReplyBit(reply, at, drive);
    }
}

struct Drive {
    uint16_t number;
    const char* model;
    const char* serial;
    uint8_t deviceType; // 1 SATA, 2 SAS
    uint32_t rpm;       // 1: solid state
    uint8_t box, bay;
};

// Every drive gets the same size whatever its model text says: 0x0EE7C2B0 is 250,069,680 blocks,
// at 512 bytes each about 128 GB.
Bytes DriveRecordOf(const Drive& d) {
    DriveRecordSpec spec;
    spec.model = d.model;
    spec.serialNumber = d.serial;
    spec.firmware = "VK04";
    spec.port = "1I";
    spec.rpm = d.rpm;
    spec.deviceType = d.deviceType;
    Bytes record = DriveRecord(spec);
    PutReply16(record, kDriveBlockSize, 512);
    PutReply32(record, kDriveTotalBlocks, 0x0EE7C2B0u);
    record[kDriveBox] = d.box;
    record[kDriveBay] = d.bay;
    // The last byte is the drive number cut to 8 bits, which keeps the identifiers distinct for
    // numbers below 256.
    const uint8_t wwid[8] = {0x50, 0x00, 0xC5, 0x00, 0x00, 0x00, 0xD0, static_cast<uint8_t>(d.number)};
    std::memcpy(&record[kDriveWwid], wwid, sizeof(wwid));
    record[kDriveCarrierAppVersion] = 3;
    return record;
}

} // namespace

void MakeAdapterDisk(ScsiDevice& disk, const SasAddress& address, const std::string& serial) {
    ScsiReply pages;
    pages.data = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
    disk.SetReply(0x12, 0x00, pages);
    ScsiReply unitSerial;
    unitSerial.data = UnitSerialNumberPage(serial);
    disk.SetReply(0x12, 0x80, unitSerial);
    ScsiReply identification;
    // The page length of 12 covers a 4-byte descriptor header and the 8 address bytes appended
    // next; 0x01 marks a binary value and 0x03 an NAA identifier.
    identification.data = {0x00, 0x83, 0x00, 12, 0x01, 0x03, 0x00, 0x08};
    identification.data.insert(identification.data.end(), address.begin(), address.end());
    disk.SetReply(0x12, 0x83, identification);
    ScsiReply capacity;
    // Big-endian last block address 0x8BBA0C2F, then block length 0x200: 2,344,225,840 blocks of
    // 512 bytes, about 1.2 TB.
    capacity.data = {0x8B, 0xBA, 0x0C, 0x2F, 0x00, 0x00, 0x02, 0x00};
    disk.SetReply(0x25, kNoPage, capacity);
}

Bytes WithBoxDrives(Bytes busRecord, const std::vector<unsigned>& drives) {
    SetMap(busRecord, kBusExtendedMapOffset, kBusExtendedMap, drives);
    return busRecord;
}

// Needs parts.controller and parts.records to be set. The identify reply is only edited in place
// here, not handed to the controller.
void AddDefaultControllerDrives(DefaultMachine& parts, Bytes& identify) {
    ArrayController& controller = *parts.controller;
    auto inquiries = SpecialInquiries::Attach(controller);
    parts.inquiries = inquiries;

    const Drive drives[] = {
        {0, "VASKSIM SAS 1200G", "VKPD0000", 2, 10000, 1, 1},
        {1, "VASKSIM SAS 1200G", "VKPD0001", 2, 10000, 1, 2},
        {2, "VASKSIM SAS 1200G", "VKPD0002", 2, 10000, 1, 3},
        {3, "VASKSIM SAS SSD 800G", "VKPD0003", 2, 1, 1, 4},
        {4, "VASKSIM SATA 2000G", "VKPD0004", 1, 7200, 3, 1},
        {5, "VASKSIM SAS 1200G", "VKPD0005", 2, 10000, 3, 2},
    };
    std::vector<unsigned> present;
    for (const Drive& d : drives) {
        ControllerDriveSpec spec;
        spec.number = d.number;
        spec.record = DriveRecordOf(d);
        AddControllerDrive(controller, *parts.records, *inquiries, spec);
        present.push_back(d.number);
    }

    ControllerDriveSpec tape;
    tape.number = 40;
    tape.tape = true;
    SpecialInquirySpec inquiry;
    inquiry.product = "TAPE-SIM        ";
    inquiry.revision = "T100";
    inquiry.serial = "VKTP0040";
    inquiry.deviceType = 0x01;
    tape.inquiry = SpecialInquiryReply(inquiry);
    DriveRecordSpec tapeRecord;
    tapeRecord.port = "2I";
    tape.record = DriveRecord(tapeRecord);
    tape.record[kDriveBox] = 3;
    tape.record[kDriveBay] = 8;
    AddControllerDrive(controller, *parts.records, *inquiries, tape);
    present.push_back(40);

    SetMap(identify, kIdentifyExtendedDrivePresentOffset, kIdentifyPresentAt, present);
    // Tape 40 is in both maps: present like the disks, and marked as no disk by the second map.
    SetMap(identify, kIdentifyExtendedNonDiskOffset, kIdentifyNonDiskAt, {40});
    identify[kIdentifyConfiguredLogicalDrives] = 1;

    // Drives 0 and 1 are data drives and 2 the spare; 3, 4 and 5 appear in neither map and so stay
    // unassigned.
    Bytes config(1024, 0);
    PutReply16(config, kConfigAssigned, 2);
    SetMap(config, kConfigDataOffset, kConfigDataAt, {0, 1});
    SetMap(config, kConfigSpareOffset, kConfigSpareAt, {2});
    SenseReplyTable::Attach(controller, 0x50)->Set(config, 0);
    SenseReplyTable::Attach(controller, 0x12)->Set(Bytes(1536, 0), 0);
}

} // namespace Sim
} // namespace Platform
