// Drives and tape drives behind a simulated array controller, the whole road
// a firmware download takes:
// - the drive is the CISS target at its LUN (byte 6 = device number low,
//   byte 7 = 1 + number high, as every device the controller reports) and
//   an entry of the controller's physical report (device type 1, with flag
//   bit 0 for tapes);
// - it answers WRITE BUFFER (and a SATA drive ATA DOWNLOAD MICROCODE) into
//   its own firmware store, the drive's SCSI command handling being the one
//   entry point (a test, or a controller replaying queued WRITE BUFFERs,
//   calls the drive's Execute);
// - its identify-physical-drive record (opcode 0x15) is made afresh at each
//   command from the drive's base record with bytes 92-99 = the running
//   revision of its store and byte 1864 (bTesselCarrierApplicationVersion)
//   = its carrier's version, so a flash shows in INQUIRY and in the record.
//
// Each drive sits in a carrier that takes a firmware image through the
// controller's flash pass-through (platform/sim/controller/flash_pass_through.h,
// block byte 3 = 1, drive number in bytes 2 and 9). The image is the
// simulator's firmware image (platform/sim/firmware/firmware_image.h): its
// revision read as a number ("0012" gives 12) becomes the carrier version;
// a corrupt or incomplete image is refused with ILLEGAL REQUEST 26h and the
// carrier keeps what it had.
#pragma once

#include "platform/sim/adapters/adapter.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/drive/scsi_disk.h"
#include "platform/sim/drive/tape_drive.h"
#include "platform/sim/firmware/firmware_store.h"
#include "platform/sim/drive/sata_drive.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Platform {
namespace Sim {

constexpr size_t kDriveCarrierApplicationVersion = 1864; // u8, in the 0x15 record

// What a <controller-drive> element holds beside its record's bytes
// (docs/simulator.md): its number, kind (disk, sata or tape), identity and
// carrier version.
struct ControllerDriveSettings {
    uint16_t number = 0;
    std::string kind;
    std::string vendor;
    std::string product;
    std::string revision;
    uint8_t carrierVersion = 0;
};
template <class T> class StructFields;
const StructFields<ControllerDriveSettings>& ControllerDriveFields();

class ControllerDrives : public ControllerPart {
public:
    // Serves the controller's identify records through `records` (attached
    // here when null).
    ControllerDrives(Adapter& adapter, ArrayController& controller,
                     std::shared_ptr<PhysicalDriveRecords> records = nullptr);

    // One made and kept by the controller as its part.
    static std::shared_ptr<ControllerDrives> Attach(Adapter& adapter, ArrayController& controller,
                                                    std::shared_ptr<PhysicalDriveRecords> records = nullptr);

    static LunAddress DriveLun(uint16_t number);

    // A SAS disk, a SATA drive or a tape at the device number; `record` is
    // the drive's 0x15 record (DriveRecord), its firmware field replaced by
    // the running revision at each identify.
    std::shared_ptr<ScsiDisk> AddDisk(uint16_t number, const ScsiIdentity& identity,
                                      const Bytes& record, uint8_t carrierVersion = 0);
    std::shared_ptr<SataDrive> AddSata(uint16_t number, const ScsiIdentity& identity,
                                       const Bytes& record, uint8_t carrierVersion = 0);
    std::shared_ptr<TapeDrive> AddTape(uint16_t number, const ScsiIdentity& identity,
                                       const Bytes& record);

    // The drive at the number (null when none): its Execute is the drive's
    // own SCSI command handling.
    std::shared_ptr<ScsiTarget> DriveAt(uint16_t number) const;
    // The running revision of the drive's firmware ("" when no drive).
    std::string Revision(uint16_t number) const;
    // The identify record as the controller answers it now.
    Bytes Record(uint16_t number) const;

    // The carrier of a drive: its version and the last image it took.
    uint8_t CarrierVersion(uint16_t number) const;
    const Bytes& CarrierImage(uint16_t number) const;
    int CarrierFlashes(uint16_t number) const;
    // A flash pass-through set addressed to a carrier (block byte 3 = 1).
    ScsiReply TakeCarrierImage(const ControllerCommand& command);

    // <controller-drives> with a <controller-drive> per drive.
    void Write(std::vector<XmlElement>& elements) const override;
    void PlacedLuns(std::vector<LunAddress>& luns) const override;

private:
    struct Entry {
        std::shared_ptr<ScsiTarget> drive;
        std::function<std::string()> revision;
        Bytes record;
        uint8_t carrierVersion = 0;
        Bytes carrierImage;
        int carrierFlashes = 0;
    };
    void Add(uint16_t number, std::shared_ptr<ScsiTarget> drive,
             std::function<std::string()> revision, const Bytes& record, uint8_t deviceType,
             uint8_t flags, uint8_t carrierVersion);
    static Bytes CurrentRecord(const Entry& entry);

    ArrayController& controller_;
    Adapter& adapter_;
    std::shared_ptr<PhysicalDriveRecords> records_;
    std::map<uint16_t, std::shared_ptr<Entry>> entries_;
};

} // namespace Sim
} // namespace Platform
