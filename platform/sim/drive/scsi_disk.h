// A simulated SCSI disk answering the read-side commands of the library from
// built-in data, checking the CDB fields it relies on.
//
//   INQUIRY            standard (EVPD clear, page 0; VERSION (byte 2) =
//                      `inquiryVersion`; revision = the running firmware) or
//                      the VPD pages 00h, 80h, 83h, 86h (`extendedInquiry`,
//                      ACTIVATE_MICROCODE in byte 4 bits 7-6), D0h
//   LOG SENSE          page 00h (the supported pages), and the pages set in
//                      `logPages`, parameters from the parameter pointer on
//   MODE SENSE(10)     the pages set in `modePages` (by page and subpage)
//                      after an 8-byte header, no block descriptors
//   READ CAPACITY(10), READ CAPACITY(16) (9Eh/10h)
//   READ(10), READ(16) blocks within the capacity; byte i of block n reads
//                      (n + i) AND FFh unless the block was stored
//                      (`StoreBlocks`)
//   REPORT SUPPORTED OPERATION CODES (A3h/0Ch)  with reporting option 2 (one
//                      command with service action) the reply stored for
//                      the opcode and service action in `supportedByAction`,
//                      else `supportedOperationCodes`
//   REQUEST SENSE      `pendingSense`, else fixed sense NO SENSE (allocation
//                      length 0: nothing, GOOD)
//   SANITIZE           overwrite (1) with its parameter list, block erase (2),
//                      cryptographic erase (3), exit failure mode (1Fh)
//                      without; recorded in `sanitizeRequests`
//   START STOP UNIT    GOOD, counted in `startStopUnits`
//   WRITE BUFFER       to the firmware store
// Every data-in command needs its allocation length within the host's
// transfer length; a wrong field answers ILLEGAL REQUEST 24h (21h for blocks
// past the capacity). A reply set with SetReply comes first.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/firmware/firmware_store.h"
#include "platform/sim/scsi_target.h"

namespace Platform {
namespace Sim {

struct SanitizeRequest {
    uint8_t serviceAction = 0;
    bool immediate = false;
    bool ause = false;
    Bytes parameters;
};

class ScsiDisk;
// `blocks`, `block-size` and `serial` of a <scsi-disk> (docs/simulator.md).
const StructFields<ScsiDisk>& DiskFields();
// Its children: <stored-blocks lba data>, <log-page code data>,
// <vpd-page-d0 data length> (the length in `second`), <supported-operation
// opcode service-action data>, and <vpd-pages data> / <pending-sense data>.
struct KeyedBytes;
const StructFields<KeyedBytes>& StoredBlocksFields();
const StructFields<KeyedBytes>& DiskLogPageFields();
const StructFields<KeyedBytes>& VpdPageD0Fields();
const StructFields<KeyedBytes>& SupportedOperationFields();
const StructFields<KeyedBytes>& DiskBytesFields();

class ScsiDisk : public ScsiDevice {
public:
    explicit ScsiDisk(ScsiIdentity identity = ScsiIdentity());

    uint8_t inquiryVersion = 0x06; // SPC-4
    unsigned startStopUnits = 0;
    uint64_t blockCount = 0x100000;
    uint32_t blockSize = 512;
    std::string serialNumber = "SIMDISK0001";
    Bytes naa = {0x60, 0x0A, 0x0B, 0x0C, 0x01, 0x02, 0x03, 0x04,
                 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}; // 16 bytes, NAA 6
    Bytes vendorIdentifier = {0xDE, 0xAD, 0xBE, 0xEF};            // 4 bytes
    Bytes extendedInquiry = Bytes(64, 0);                         // page 86h
    Bytes vendorPageD0 = Bytes(60, 0);                            // page D0h
    uint16_t vendorPageD0Length = 56; // bytes 2-3 of page D0h (the length byte is byte 3)
    Bytes supportedVpdPages = {0x00, 0x80, 0x83, 0x86, 0xD0};     // page 00h's list
    // Log pages by page code: the whole page (header and parameters).
    std::map<uint8_t, Bytes> logPages;
    // Mode pages by (page, subpage): the page bytes.
    std::map<std::pair<uint8_t, uint8_t>, Bytes> modePages;
    Bytes supportedOperationCodes = Bytes(4, 0);
    // Replies of REPORT SUPPORTED OPERATION CODES with reporting option 2,
    // by (operation code, service action).
    std::map<std::pair<uint8_t, uint16_t>, Bytes> supportedByAction;
    Bytes pendingSense;
    // In order: the last kDefaultLogEntries at least (request_log.h).
    std::vector<SanitizeRequest> sanitizeRequests;

    FirmwareStore& Firmware() { return firmware_; }

    // Stores `data` from block `lba` on (the last block padded with zeros);
    // reads of those blocks answer it instead of the built-in pattern.
    void StoreBlocks(uint64_t lba, const Bytes& data);
    const std::map<uint64_t, Bytes>& StoredBlocks() const { return storedBlocks_; }
    const FirmwareStore& Firmware() const { return firmware_; }

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;

private:
    ScsiReply Inquiry(const ScsiCommand& command);
    ScsiReply LogSense(const ScsiCommand& command);
    ScsiReply ModeSense(const ScsiCommand& command);
    ScsiReply Read(const ScsiCommand& command, uint64_t lba, uint64_t blocks);
    ScsiReply Sanitize(const ScsiCommand& command);

    FirmwareStore firmware_;
    std::map<uint64_t, Bytes> storedBlocks_;
};

} // namespace Sim
} // namespace Platform
