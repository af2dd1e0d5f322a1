/*
 * Builds fixed-size physical drive records and answers opcode 0x15 with them by drive number. A
 * drive may have a stored record or a source function that makes its data on each request; the
 * source takes precedence both in Answer and in Write. SetDrivePhy edits a record that DriveRecord
 * has already laid out.
 */
#include "platform/sim/controller/drives/physical_drive_records.h"

#include "platform/sim/description/xml_element.h"

#include "platform/sim/sense.h"

#include <algorithm>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

// Longer text is cut to the width, and shorter text keeps the zeros already in the record. Text
// that fills the field has no terminating zero.
void PutText(Bytes& record, size_t offset, size_t width, const std::string& text) {
    std::memcpy(&record[offset], text.data(), std::min(width, text.size()));
}

} // namespace

Bytes DriveRecord(const DriveRecordSpec& spec) {
    Bytes record(kDriveRecordSize, 0);
    PutText(record, kDriveModel, 40, spec.model);
    PutText(record, kDriveSerialNumber, 40, spec.serialNumber);
    PutText(record, kDriveFirmware, 8, spec.firmware);
    PutText(record, kDrivePhysicalPort, 2, spec.port);
    record[kDriveLastFailure] = spec.lastFailure;
    PutLE32(&record[kDriveRpm], spec.rpm);
    record[kDriveDeviceType] = spec.deviceType;
    record[kDriveDkvSupport] = spec.dkvSupport;
    PutLE16(&record[kDriveExtraFlags], spec.extraFlags);
    PutLE32(&record[kDriveMiscFlags], spec.miscFlags);
    PutLE16(&record[kDriveLogicalBlockSize], spec.logicalBlockSize);
    PutLE32(&record[kDriveTotalBlocks], spec.totalBlocks);
    PutLE32(&record[kDriveReservedBlocks], spec.reservedBlocks);
    record[kDriveDeviceFlags] = spec.deviceFlags;
    // The 64-bit count is stored as two little-endian halves, low half first.
    PutLE32(&record[kDriveBigTotalBlocks], static_cast<uint32_t>(spec.bigTotalBlocks));
    PutLE32(&record[kDriveBigTotalBlocks + 4], static_cast<uint32_t>(spec.bigTotalBlocks >> 32));
    record[kDriveBlocksPerPhysicalExponent] = spec.blocksPerPhysicalExponent;
    std::memcpy(&record[kDriveConnectorInfo], spec.connectorInfo, 4);
    return record;
}

void SetDrivePhy(Bytes& record, unsigned phy, const DrivePhySpec& spec) {
    // The per-PHY arrays are indexed directly below, so a PHY number of 256 or more, or a record
    // shorter than the full size, leaves the record unchanged.
    if (phy >= 256 || record.size() < kDriveRecordSize) {
        return;
    }
    uint16_t count = static_cast<uint16_t>(record[kDrivePhyCount] | (record[kDrivePhyCount + 1] << 8));
    // The count only rises, so PHYs can be set in any order: PHY 3 makes it 4, and PHY 1
    // afterwards leaves it at 4.
    if (count < phy + 1) {
        PutLE16(&record[kDrivePhyCount], static_cast<uint16_t>(phy + 1));
    }
    record[kDrivePhyConnectedType + phy] = spec.connectedType;
    record[kDrivePhyToBay + phy] = spec.bay;
    // The attached index takes two bytes per PHY, the other arrays one.
    PutLE16(&record[kDrivePhyAttachedIndex + 2 * phy], spec.attachedIndex);
    record[kDriveNegotiatedLogicalRate + phy] = spec.negotiatedLogical;
    record[kDrivePhyToPhy + phy] = spec.phyToPhy;
    record[kDriveMaxLinkRate + phy] = spec.maxRate;
    record[kDriveNegotiatedPhysicalRate + phy] = spec.negotiatedPhysical;
}

std::shared_ptr<PhysicalDriveRecords> PhysicalDriveRecords::Attach(ArrayController& controller) {
    auto table = std::make_shared<PhysicalDriveRecords>();
    // The handler holds its own shared pointer, so the table outlives the caller's copy.
    controller.SetHandler(false, 0x15, [table](const ControllerCommand& command) {
        return table->Answer(command);
    });
    controller.AddPart("drive-records", table);
    return table;
}

void PhysicalDriveRecords::Write(std::vector<XmlElement>& elements) const {
    for (const auto& entry : records_) {
        if (sources_.count(entry.first) != 0) {
            continue; // the source answers first
        }
        XmlElement record("physical-drive-record");
        record.Number("number", entry.first);
        record.SparseBytes(entry.second);
        elements.push_back(record);
    }
}

ScsiReply PhysicalDriveRecords::Answer(const ControllerCommand& command) const {
    // Byte 9 is read below, so the command needs at least ten bytes.
    if (command.cdb.size() < 10) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    // The low byte of the drive number is in byte 2 and the high byte in byte 9: 0x2C and 0x01
    // give drive 300.
    uint16_t drive = static_cast<uint16_t>(command.cdb[2] | (command.cdb[9] << 8));
    auto source = sources_.find(drive);
    if (source != sources_.end()) {
        ScsiReply reply;
        reply.data = source->second();
        // An empty result from the source means failure; a stored record for the same drive is not
        // used in its place.
        if (!reply.data.empty()) {
            return reply;
        }
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    auto found = records_.find(drive);
    if (found == records_.end()) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    ScsiReply reply;
    reply.data = found->second;
    return reply;
}

} // namespace Sim
} // namespace Platform
