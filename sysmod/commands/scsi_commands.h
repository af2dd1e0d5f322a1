// The SCSI command classes: inquiries and vital-product-data pages, log and
// mode pages, reads and capacities, supported operation codes, request sense,
// sanitize and the controller scan. Each is built on the caller's stack over
// the caller's buffers (which must outlive it) and sent with
// ScsiCommand::Send; each execution builds its CDB afresh and post-processes
// the reply only after success.
#pragma once

#include "foundation/list.h"
#include "platform/types.h"
#include "sysmod/commands/scsi_command.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// Asks an array controller's driver to rescan its devices: 02 and fifteen 00
// bytes, no data (direction 3).
class CISSScan : public ScsiCommand {
public:
    bool Execute(SCSIDevice& device) override;
};

// LOG SENSE page 0x00 (256 bytes): sets bit (code AND 7) of byte (code / 8)
// of the caller's 32-byte map for every page listed. The map is not cleared
// first.
class ReadSupportedLogPages : public ScsiCommand {
public:
    explicit ReadSupportedLogPages(Platform::BYTE* pageMap) : pageMap(pageMap) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* pageMap;
};

// The same with page control 01b and 512 bytes.
class ReadNVMESupportedLogPages : public ScsiCommand {
public:
    explicit ReadNVMESupportedLogPages(Platform::BYTE* pageMap) : pageMap(pageMap) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* pageMap;
};

// LOG SENSE page 0x36 with page control 01b into 260 bytes; the 16-bit value
// at 21-22 and the 64-bit values at 36-43 and 44-51 to host order.
class ReadWLLPage : public ScsiCommand {
public:
    explicit ReadWLLPage(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// LOG SENSE page 0x2F with page control 01b from parameter 0 (16 bytes).
class ReadWLLSmartPageParam0 : public ScsiCommand {
public:
    explicit ReadWLLSmartPageParam0(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// The same page from parameter 4 (12 bytes).
class ReadWLLSmartPageParam4 : public ScsiCommand {
public:
    explicit ReadWLLSmartPageParam4(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// Standard INQUIRY into 95 bytes.
class ReportStandardInquiry : public ScsiCommand {
public:
    explicit ReportStandardInquiry(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// Standard INQUIRY of `length` bytes. The one-byte allocation length asks
// for at most 255 bytes: a longer buffer receives 255.
class SCSIIdentify : public ScsiCommand {
public:
    SCSIIdentify(Platform::BYTE* buffer, Platform::DWORD length) : buffer(buffer), length(length) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
};

// INQUIRY of a vital-product-data page, at most 255 bytes as above.
class SCSIReadVPDPage : public ScsiCommand {
public:
    SCSIReadVPDPage(Platform::BYTE* buffer, Platform::DWORD length, Platform::BYTE pageCode)
        : buffer(buffer), length(length), pageCode(pageCode) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
    Platform::BYTE pageCode;
};

// Unit serial number page into 255 bytes.
class VPDPage80 : public ScsiCommand {
public:
    explicit VPDPage80(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// One designator of the device identification page.
struct Designator {
    Platform::BYTE protocolIdentifier = 0; // 4 bits (6: SAS), meant only when valid
    Platform::BYTE codeSet = 0;            // 4 bits
    bool protocolIdentifierValid = false;  // PIV
    Platform::BYTE designatorType = 0;     // 4 bits
    Platform::BYTE association = 0;        // 2 bits (0 the logical unit, 1 its target port)
    Platform::BYTE length = 0;
    std::string bytes; // `length` bytes
};

// Device identification page (157 bytes): its designators, in order. The list
// is emptied before each execution; a reply of another page or shorter than 8
// bytes leaves it empty. Only designators lying wholly within the page the
// device sent (4 + its page length, at most 157 bytes, and no further than
// the bytes it returned) are listed.
class VPDPage83 : public ScsiCommand {
public:
    typedef Common::list<Designator> DesignatorList;

    bool Execute(SCSIDevice& device) override;

    DesignatorList::iterator Begin() { return designators.Begin(); }
    DesignatorList::iterator End() { return designators.End(); }

private:
    DesignatorList designators;
};

// Extended INQUIRY data page into 64 bytes.
class VPDPage86 : public ScsiCommand {
public:
    explicit VPDPage86(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// Vendor page 0xD0 into 60 bytes.
class VPDPageD0 : public ScsiCommand {
public:
    explicit VPDPageD0(Platform::BYTE* buffer) : buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
};

// The volume's identifiers from the device identification page into the
// caller's zeroed 20-byte record: a 16-byte NAA 6 designator into bytes 0-15,
// a 4-byte vendor-specific designator into 16-19 (a later match overwrites),
// each only when it lies wholly within the page the device sent.
// The execution is true exactly when bytes 0-15 are not all 0.
class VolumeIdentification : public ScsiCommand {
public:
    explicit VolumeIdentification(Platform::BYTE* record) : record(record) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* record;
};

// MODE SENSE(10) with DBD set; `pageByte` includes the page control bits.
class SCSIModeSense : public ScsiCommand {
public:
    SCSIModeSense(Platform::BYTE* buffer, Platform::DWORD length, Platform::BYTE pageByte,
                  Platform::BYTE subpage)
        : buffer(buffer), length(length), pageByte(pageByte), subpage(subpage) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
    Platform::BYTE pageByte;
    Platform::BYTE subpage;
};

// READ(10) of length / 512 blocks (low 16 bits) at a 32-bit LBA.
class SCSIRead10 : public ScsiCommand {
public:
    SCSIRead10(Platform::DWORD lba, Platform::BYTE* buffer, Platform::DWORD length)
        : lba(lba), buffer(buffer), length(length) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::DWORD lba;
    Platform::BYTE* buffer;
    Platform::DWORD length;
};

// READ(16) of length / block size blocks. A block size of 0 is refused
// without sending.
class SCSIRead16 : public ScsiCommand {
public:
    SCSIRead16(uint64_t lba, Platform::BYTE* buffer, Platform::DWORD length,
               Platform::WORD blockSize)
        : lba(lba), buffer(buffer), length(length), blockSize(blockSize) {}
    bool Execute(SCSIDevice& device) override;

private:
    uint64_t lba;
    Platform::BYTE* buffer;
    Platform::DWORD length;
    Platform::WORD blockSize;
};

// READ CAPACITY(10) into 8 bytes; both words to host order.
class SCSIReadCapacity10 : public ScsiCommand {
public:
    SCSIReadCapacity10(Platform::DWORD lba, Platform::BYTE* buffer) : lba(lba), buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::DWORD lba;
    Platform::BYTE* buffer;
};

// READ CAPACITY(16) into 32 bytes; the last LBA and the block length to host
// order.
class SCSIReadCapacity16 : public ScsiCommand {
public:
    SCSIReadCapacity16(uint64_t lba, Platform::BYTE* buffer) : lba(lba), buffer(buffer) {}
    bool Execute(SCSIDevice& device) override;

private:
    uint64_t lba;
    Platform::BYTE* buffer;
};

// REPORT SUPPORTED OPERATION CODES; sent with both cache controls set.
class SCSIReportSupportedOpCodes : public ScsiCommand {
public:
    SCSIReportSupportedOpCodes(Platform::BYTE* buffer, Platform::DWORD length,
                               Platform::BYTE operationCode, Platform::BYTE serviceAction,
                               Platform::BYTE reportingOptions)
        : buffer(buffer), length(length), operationCode(operationCode),
          serviceAction(serviceAction), reportingOptions(reportingOptions) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
    Platform::BYTE operationCode;
    Platform::BYTE serviceAction;
    Platform::BYTE reportingOptions;
};

// REQUEST SENSE of at most 255 bytes (as SCSIIdentify); both cache controls
// set.
class SCSIRequestSense : public ScsiCommand {
public:
    SCSIRequestSense(Platform::BYTE* buffer, Platform::DWORD length)
        : buffer(buffer), length(length) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
};

// SANITIZE with IMMED: service actions 2 (block erase), 3 (cryptographic
// erase) and 31 (exit failure mode) without data; any other as an overwrite
// with the 8-byte parameter list of one pass of a 4-byte zero pattern. The
// buffer and length are kept but not used.
class SCSISanitize : public ScsiCommand {
public:
    SCSISanitize(Platform::BYTE* buffer, Platform::DWORD length, Platform::BYTE serviceAction,
                 Platform::BYTE ause)
        : buffer(buffer), length(length), serviceAction(serviceAction), ause(ause) {}
    bool Execute(SCSIDevice& device) override;

private:
    Platform::BYTE* buffer;
    Platform::DWORD length;
    Platform::BYTE serviceAction;
    Platform::BYTE ause;
};

} // namespace SysMod
} // namespace Interface
