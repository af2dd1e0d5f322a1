// The simulated array controller's identify-physical-drive answers (opcode
// 0x15): one 2,560-byte record per drive number, the number taken from the
// command block (byte 2 low, byte 9 high). A drive without a record gets
// CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB.
//
// Records are written field by field at the record's byte offsets.
#pragma once

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

// Offsets of the identify-physical-drive record.
constexpr size_t kDriveRecordSize = 2560;
constexpr size_t kDriveLogicalBlockSize = 2; // u16
constexpr size_t kDriveTotalBlocks = 4;      // u32
constexpr size_t kDriveReservedBlocks = 8;   // u32
constexpr size_t kDriveModel = 12;          // 40 characters
constexpr size_t kDriveSerialNumber = 52;   // 40 characters
constexpr size_t kDriveFirmware = 92;       // 8 characters
constexpr size_t kDriveLastFailure = 102;   // u8
constexpr size_t kDriveDeviceFlags = 103;   // u8
constexpr size_t kDrivePhysicalPort = 112;  // 2 characters
constexpr size_t kDriveRpm = 116;           // u32
constexpr size_t kDriveDeviceType = 120;    // u8
constexpr size_t kDriveBigTotalBlocks = 122; // u64
constexpr size_t kDrivePhyCount = 194;      // u16
constexpr size_t kDrivePhyConnectedType = 196;   // u8 per phy
constexpr size_t kDrivePhyToBay = 452;           // u8 per phy
constexpr size_t kDrivePhyAttachedIndex = 708;   // u16 per phy
constexpr size_t kDriveDkvSupport = 1221;        // u8
constexpr size_t kDriveExtraFlags = 1222;        // u16
constexpr size_t kDriveNegotiatedLogicalRate = 1224; // u8 per phy
constexpr size_t kDrivePhyToPhy = 1480;              // u8 per phy
constexpr size_t kDriveBlocksPerPhysicalExponent = 1795; // u8
constexpr size_t kDriveMiscFlags = 1932;             // u32
constexpr size_t kDriveConnectorInfo = 1947;         // 4 bytes
constexpr size_t kDriveMaxLinkRate = 2031;           // u8 per phy
constexpr size_t kDriveNegotiatedPhysicalRate = 2287; // u8 per phy

// One record, zero-filled, with its main fields.
struct DriveRecordSpec {
    std::string model, serialNumber, firmware, port;
    uint32_t rpm = 0;
    uint8_t deviceType = 0;
    uint8_t lastFailure = 0;
    uint8_t dkvSupport = 0;
    uint16_t extraFlags = 0;
    uint32_t miscFlags = 0;
    // Sizes and state, as the array read takes them.
    uint16_t logicalBlockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t reservedBlocks = 0;
    uint8_t deviceFlags = 0; // bit 0: the drive counts
    uint64_t bigTotalBlocks = 0;
    uint8_t blocksPerPhysicalExponent = 0;
    uint8_t connectorInfo[4] = {0, 0, 0, 0};
};
Bytes DriveRecord(const DriveRecordSpec& spec);

// The per-phy fields of phy `phy` (wPHYCount is raised to cover it).
struct DrivePhySpec {
    uint8_t connectedType = 0, bay = 0, negotiatedLogical = 0, phyToPhy = 0, maxRate = 0,
            negotiatedPhysical = 0;
    uint16_t attachedIndex = 0;
};
void SetDrivePhy(Bytes& record, unsigned phy, const DrivePhySpec& spec);

class PhysicalDriveRecords : public ControllerPart {
public:
    static std::shared_ptr<PhysicalDriveRecords> Attach(ArrayController& controller);

    void Set(uint16_t driveNumber, const Bytes& record) { records_[driveNumber] = record; }
    // A record made afresh at each command (before a fixed one); an empty
    // record refuses the command like a missing one.
    void SetSource(uint16_t driveNumber, std::function<Bytes()> source) {
        sources_[driveNumber] = std::move(source);
    }
    // The drive number answers CHECK CONDITION from now on.
    void Remove(uint16_t driveNumber) {
        records_.erase(driveNumber);
        sources_.erase(driveNumber);
    }
    ScsiReply Answer(const ControllerCommand& command) const;

    // <physical-drive-record number length> with each fixed record's bytes
    // (records made afresh belong to the parts that set their sources).
    void Write(std::vector<XmlElement>& elements) const override;

private:
    std::map<uint16_t, Bytes> records_;
    std::map<uint16_t, std::function<Bytes()>> sources_;
};

} // namespace Sim
} // namespace Platform
