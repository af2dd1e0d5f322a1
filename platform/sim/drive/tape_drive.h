// A simulated tape drive (SCSI peripheral type 1) whose firmware is a
// FirmwareStore (platform/sim/firmware/firmware_store.h).
//
// Answers, besides the commands of ScsiDevice:
//   INQUIRY (standard)  the identity, revision (bytes 32-35) = the running
//                       firmware
//   WRITE BUFFER (3Bh)  modes 04h and 05h (the whole image at once), 06h and
//                       07h (with offsets, installed when complete), 0Eh
//                       (with offsets, deferred) and 0Fh (activates); the
//                       buffer ids the drive has are set with
//                       Firmware().AcceptBufferIds (default: any). Another
//                       mode: ILLEGAL REQUEST 24h. The rest as the store
//                       answers it.
// A reply set with SetReply comes first.
#pragma once

#include <string>

#include "platform/sim/firmware/firmware_store.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

// Writes `revision` (blank-padded to 4) into bytes 32-35 of a standard
// INQUIRY reply, as far as the reply holds them.
void ShowInquiryRevision(ScsiReply& reply, const std::string& revision);

class TapeDrive : public ScsiDevice {
public:
    // The identity's revision is the firmware the drive starts with; its
    // peripheral type is set to 1.
    explicit TapeDrive(ScsiIdentity identity = ScsiIdentity());

    FirmwareStore& Firmware() { return firmware_; }
    const FirmwareStore& Firmware() const { return firmware_; }

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    FirmwareStore firmware_;
};

} // namespace Sim
} // namespace Platform
