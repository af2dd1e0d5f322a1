// A SATA drive behind a SCSI transport (an array controller, a PQI or SAS
// host bus adapter): SCSI commands are translated to its ATA device.
//
// ATA PASS-THROUGH(16) (0x85):
//   byte 1     protocol in bits 4-1 (3 non-data, 4 PIO data-in, 5 PIO
//              data-out, 6 DMA), extend in bit 0
//   byte 2     CK_COND (0x20), T_DIR (0x08, data-in), BYTE_BLOCK (0x04),
//              T_LENGTH (bits 1-0; 2: the transfer length is the count field)
//   3/4        features 15:8 / 7:0         5/6   count 15:8 / 7:0
//   7/8        LBA 31:24 / 7:0             9/10  LBA 39:32 / 15:8
//   11/12      LBA 47:40 / 23:16           13    device      14  command
// The count gives the transfer in 512-byte blocks (0 with extend: 65,536);
// it must fit the host's buffer, the data direction must be the protocol's.
// With CK_COND set, or when the command fails, the drive answers CHECK
// CONDITION with the returned registers: descriptor sense (0x72, ASC/ASCQ
// 00h/1Dh, the ATA Status Return descriptor 09h of 12 bytes) by default, or
// fixed sense (0x70: error, status, device, count 7:0 in bytes 3-6; extend
// flags, LBA 7:0, 15:8, 23:16 in bytes 8-11) when set so. The sense key is
// RECOVERED ERROR, or ABORTED COMMAND when the ATA status has ERR.
// WRITE BUFFER (3Bh) goes to the ATA device's firmware store as the store
// answers it; once a download installed an image, standard INQUIRY reports
// its revision in bytes 32-35.
#pragma once

#include <memory>

#include "platform/sim/drive/ata_device.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

constexpr uint8_t SCSI_ATA_PASS_THROUGH_16 = 0x85;

// What a <sata-drive> element sets on its drive (docs/simulator.md).
struct SataSettings {
    SanitizeState sanitize = SanitizeState::Idle;
    uint16_t sanitizeProgress = 0;
    Bytes identify;
    SenseFormat sense = SenseFormat::Descriptor;
};
template <class T> class StructFields;
// `sanitize-state` (with `sanitize-progress`), `identify` and `sense`.
const StructFields<SataSettings>& SataFields();
// <ata-log address page data>: a READ LOG EXT page (address in `key`, page
// in `second`).
struct KeyedBytes;
const StructFields<KeyedBytes>& AtaLogFields();

class SataDrive : public ScsiDevice {
public:
    explicit SataDrive(std::shared_ptr<AtaDevice> device = std::make_shared<AtaDevice>());

    AtaDevice& Ata() { return *device_; }
    std::shared_ptr<AtaDevice> AtaPtr() const { return device_; }

    // The sense format of the ATA PASS-THROUGH answers (the D_SENSE setting).
    void SetSenseFormat(SenseFormat format) { format_ = format; }
    SenseFormat GetSenseFormat() const { return format_; }

    SataSettings Settings() const;
    void Apply(const SataSettings& settings);

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    ScsiReply PassThrough(const ScsiCommand& command);

    std::shared_ptr<AtaDevice> device_;
    SenseFormat format_ = SenseFormat::Descriptor;
};

} // namespace Sim
} // namespace Platform
