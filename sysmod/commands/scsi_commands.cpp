/*
 * Builds each command's CDB in a local array, runs it through RunCDB and, where needed, reworks
 * the reply. Simple reads go straight into the command's buffer and stay in device byte order,
 * except for the fields a method converts after success. The supported-page and identification
 * commands read into a zeroed local reply instead and keep only the page bits or designators they
 * pick out. Send must be the entry point, as it supplies the sense area and time-out and
 * interprets a refusal.
 */
#include "sysmod/commands/scsi_commands.h"

#include "sysmod/commands/byte_order.h"

#include <cstring>

namespace Interface {
namespace SysMod {

namespace {

using Platform::BYTE;
using Platform::DWORD;

// These sizes repeat the allocation lengths written as bytes in the CDBs: 0x0104 is 260, 0x0200 is
// 512 and 0x9D is 157. Changing one side alone makes the device's limit and the reply array
// disagree.
constexpr DWORD SUPPORTED_PAGES_LENGTH = 260;
constexpr DWORD NVME_SUPPORTED_PAGES_LENGTH = 512;
constexpr DWORD IDENTIFICATION_PAGE_LENGTH = 157;
constexpr DWORD MAX_ONE_BYTE_ALLOCATION = 255;

// The one-byte allocation length of a buffer of `length` bytes.
BYTE OneByteAllocation(DWORD length) {
    // A 300-byte buffer gives 255, and callers pass the same value to the CDB and the request, so
    // the last 45 bytes are not asked for.
    return static_cast<BYTE>(length < MAX_ONE_BYTE_ALLOCATION ? length : MAX_ONE_BYTE_ALLOCATION);
}

// Sets the map bit of every page code of a supported-pages reply.
void MarkSupportedPages(const BYTE* reply, BYTE* pageMap) {
    // A one-byte count keeps the highest index at 4 + 254 = 258, within both the 260-byte and the
    // 512-byte reply.
    BYTE count = reply[3];
    for (DWORD i = 0; i < count; ++i) {
        BYTE code = reply[4 + i];
        // Code 0x2F is 47, which sets bit 7 of map byte 5. Codes run up to 255, so the map needs
        // 32 bytes. Bits are only added here, never cleared.
        pageMap[code / 8] |= static_cast<BYTE>(1u << (code & 7));
    }
}

// Walks the designators of a device identification page held in `reply`
// (IDENTIFICATION_PAGE_LENGTH bytes), calling `take` for each one that lies
// wholly within the buffer, the `received` bytes the device returned and the
// page it describes (4 + its page length): the buffer is zeroed before the
// command, so a designator running past them would be made up of bytes that
// never arrived.
template <class Take> void WalkDesignators(const BYTE* reply, DWORD received, Take take) {
    // The page length does not count the 4 header bytes: a length of 40 ends the page at 44, and
    // if only 30 bytes arrived the walk ends at 30.
    DWORD end = 4 + static_cast<DWORD>(ReadBigEndian(reply + 2, 2));
    if (end > IDENTIFICATION_PAGE_LENGTH) {
        end = IDENTIFICATION_PAGE_LENGTH;
    }
    if (end > received) {
        end = received;
    }
    DWORD position = 4;
    while (position + 4 <= end) {
        DWORD length = reply[position + 3];
        if (position + 4 + length > end) {
            // Nothing after a designator that overruns the end can fit either, so the walk stops
            // instead of skipping it.
            break;
        }
        Designator designator;
        designator.protocolIdentifier = (reply[position] >> 4) & 0x0F;
        designator.codeSet = reply[position] & 0x0F;
        designator.protocolIdentifierValid = (reply[position + 1] & 0x80) != 0;
        designator.designatorType = reply[position + 1] & 0x0F;
        designator.association = (reply[position + 1] >> 4) & 0x03;
        designator.length = static_cast<BYTE>(length);
        // The explicit length keeps zero bytes inside the identifier, which is binary for some
        // types.
        designator.bytes.assign(reinterpret_cast<const char*>(reply + position + 4), length);
        take(designator);
        position += 4 + length;
    }
}

} // namespace

bool CISSScan::Execute(SCSIDevice& device) {
    BYTE cdb[16] = {0x02};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_NONE_SCAN, nullptr, 0);
}

bool ReadSupportedLogPages::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    BYTE reply[SUPPORTED_PAGES_LENGTH];
    std::memset(reply, 0, sizeof(reply));
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, reply, sizeof(reply))) {
        return false;
    }
    MarkSupportedPages(reply, pageMap);
    return true;
}

bool ReadNVMESupportedLogPages::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x4D, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    BYTE reply[NVME_SUPPORTED_PAGES_LENGTH];
    std::memset(reply, 0, sizeof(reply));
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, reply, sizeof(reply))) {
        return false;
    }
    MarkSupportedPages(reply, pageMap);
    return true;
}

bool ReadWLLPage::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x4D, 0x00, 0x76, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00};
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 260)) {
        return false;
    }
    // Only bytes 21 to 22, 36 to 43 and 44 to 51 are converted, in place and after a successful
    // read. The rest of the page stays as received.
    FieldToHostOrder<uint16_t>(buffer + 21);
    FieldToHostOrder<uint64_t>(buffer + 36);
    FieldToHostOrder<uint64_t>(buffer + 44);
    return true;
}

bool ReadWLLSmartPageParam0::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 16);
}

bool ReadWLLSmartPageParam4::Execute(SCSIDevice& device) {
    // Bytes 5 and 6 hold the parameter to start from, here 4, and bytes 7 and 8 the allocation of
    // 12 bytes that matches the request.
    BYTE cdb[10] = {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0C, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 12);
}

bool ReportStandardInquiry::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x5F, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 95);
}

bool SCSIIdentify::Execute(SCSIDevice& device) {
    BYTE allocation = OneByteAllocation(length);
    BYTE cdb[6] = {0x12, 0x00, 0x00, 0x00, allocation, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, allocation);
}

bool SCSIReadVPDPage::Execute(SCSIDevice& device) {
    BYTE allocation = OneByteAllocation(length);
    BYTE cdb[6] = {0x12, 0x01, pageCode, 0x00, allocation, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, allocation);
}

bool VPDPage80::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 255);
}

bool VPDPage83::Execute(SCSIDevice& device) {
    // Cleared before the command, so a failed read leaves no designators from an earlier run.
    designators.Clear();
    BYTE cdb[6] = {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00};
    BYTE reply[IDENTIFICATION_PAGE_LENGTH];
    std::memset(reply, 0, sizeof(reply));
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, reply, sizeof(reply))) {
        return false;
    }
    if (reply[1] == 0x83 && reply[3] >= 8) {
        // SetUpRequest presets the received length to the full 157 bytes, so a transport that
        // reports no count does not cut the walk short.
        WalkDesignators(reply, GetRequest()->receivedLength,
                        [this](const Designator& designator) { designators.PushBack(designator); });
    }
    return true;
}

bool VPDPage86::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x12, 0x01, 0x86, 0x00, 0x40, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 64);
}

bool VPDPageD0::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x12, 0x01, 0xD0, 0x00, 0x3C, 0x00};
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 60);
}

bool VolumeIdentification::Execute(SCSIDevice& device) {
    BYTE cdb[6] = {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00};
    BYTE reply[IDENTIFICATION_PAGE_LENGTH];
    std::memset(reply, 0, sizeof(reply));
    bool sent = RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, reply, sizeof(reply));
    if (sent && reply[1] == 0x83 && reply[3] >= 28) {
        WalkDesignators(reply, GetRequest()->receivedLength, [this](const Designator& designator) {
            // The length test comes before the first byte is read, since a designator may be
            // empty. A first byte of 0x60 passes, as its upper four bits are 6. If several
            // designators match, the last one stays in the record.
            if (designator.designatorType == 3 && designator.length == 16 &&
                (static_cast<BYTE>(designator.bytes[0]) >> 4) == 6) {
                std::memcpy(record, designator.bytes.data(), 16);
            } else if (designator.designatorType == 0 && designator.length == 4) {
                std::memcpy(record + 16, designator.bytes.data(), 4);
            }
        });
    }
    // The result rests on the first 16 bytes alone: a reply with just the 4-byte designator fills
    // bytes 16 to 19 and does not by itself make this true.
    for (int i = 0; i < 16; ++i) {
        if (record[i] != 0) {
            return true;
        }
    }
    return false;
}

bool SCSIModeSense::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x5A, 0x08, pageByte, subpage, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    WriteBigEndian(cdb + 7, 2, length & 0xFFFF);
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, length);
}

bool SCSIRead10::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x28};
    WriteBigEndian(cdb + 2, 4, lba);
    // The CDB counts blocks of 512 bytes, while the request keeps the length in bytes: 4,096 bytes
    // are 8 blocks.
    WriteBigEndian(cdb + 7, 2, (length / 512) & 0xFFFF);
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, length);
}

bool SCSIRead16::Execute(SCSIDevice& device) {
    // Guards the division below. The refusal also gives Send a low-level status to report, where a
    // bare false would look like a command that ran with good status.
    if (blockSize == 0) {
        RefuseRequest();
        return false;
    }
    BYTE cdb[16] = {0x88};
    WriteBigEndian(cdb + 2, 8, lba);
    WriteBigEndian(cdb + 10, 4, length / blockSize);
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, length);
}

bool SCSIReadCapacity10::Execute(SCSIDevice& device) {
    BYTE cdb[10] = {0x25};
    WriteBigEndian(cdb + 2, 4, lba);
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 8)) {
        return false;
    }
    FieldToHostOrder<uint32_t>(buffer);
    FieldToHostOrder<uint32_t>(buffer + 4);
    return true;
}

bool SCSIReadCapacity16::Execute(SCSIDevice& device) {
    BYTE cdb[16] = {0x9E, 0x10};
    WriteBigEndian(cdb + 2, 8, lba);
    // Byte 13 is the lowest byte of the allocation length: 0x20 is the 32 bytes requested below.
    cdb[13] = 0x20;
    if (!RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, 32)) {
        return false;
    }
    // The first 12 bytes, the last block address and the block length, are converted; the other 20
    // stay as received.
    FieldToHostOrder<uint64_t>(buffer);
    FieldToHostOrder<uint32_t>(buffer + 8);
    return true;
}

bool SCSIReportSupportedOpCodes::Execute(SCSIDevice& device) {
    BYTE cdb[12] = {0xA3,          0x0C, static_cast<BYTE>(reportingOptions & 7),
                    operationCode, 0x00, serviceAction};
    WriteBigEndian(cdb + 6, 4, length);
    // Both controls are set before the command runs and are not lowered again here, so they stay
    // on for this object.
    SetBypassCache(true);
    SetNoCacheStore(true);
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, length);
}

bool SCSIRequestSense::Execute(SCSIDevice& device) {
    BYTE allocation = OneByteAllocation(length);
    BYTE cdb[6] = {0x03, 0x00, 0x00, 0x00, allocation, 0x00};
    SetBypassCache(true);
    SetNoCacheStore(true);
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_IN, buffer, allocation);
}

bool SCSISanitize::Execute(SCSIDevice& device) {
    BYTE action = serviceAction & 0x1F;
    BYTE cdb[10] = {0x48};
    // Bit 0x80 asks the device to answer before the operation is finished, so success means it was
    // accepted, not completed. Action 3 with ause 1 gives 0x80 + 0x20 + 3 = 0xA3.
    cdb[1] = static_cast<BYTE>(0x80 | ((ause & 1) ? 0x20 : 0x00) | action);
    // These three actions take no parameter list. Every other value goes on to send one, not only
    // action 1.
    if (action == 2 || action == 3 || action == 31) {
        return RunCDB(device, cdb, sizeof(cdb), DIRECTION_NONE, nullptr, 0);
    }
    // The header's bytes 2 and 3 give a pattern length of 4, and the four zero bytes after it are
    // that pattern, which makes 8 bytes in all.
    BYTE parameters[8] = {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    WriteBigEndian(cdb + 7, 2, sizeof(parameters));
    return RunCDB(device, cdb, sizeof(cdb), DIRECTION_OUT, parameters, sizeof(parameters));
}

} // namespace SysMod
} // namespace Interface
