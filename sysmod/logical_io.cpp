/*
 * Reads or writes blocks of a logical drive by building a 16-byte command and passing it through
 * the node's handle. The protocol number picks the form: 2 and 4 send a command to the parent
 * controller with the drive number inside it, while 0, 7 and 8 send a standard SCSI READ(16) or
 * WRITE(16) to the drive's own address. Any other number is refused before anything is sent.
 */
#include "sysmod/logical_io.h"
#include "sysmod/request_bytes.h"

#include "sysmod/passthrough.h"
#include "sysmod/routing.h"

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

const BYTE CDB_LENGTH = 16;
const DWORD BLOCK_SIZE = 512;
const DWORD LOGICAL_IO_TIMEOUT = 60;

} // namespace

// The block address and count are each split, low part first. For lba 0x123456789, bytes 2 to 5
// hold 23 45 67 89 and bytes 10 to 13 hold 00 00 00 01; a count of 0x12345 puts 23 45 in bytes 7
// and 8 and 00 01 in bytes 14 and 15.
void BuildLogicalDriveCDB(bool write, WORD logicalDrive, uint64_t lba, DWORD blocks, BYTE* cdb) {
    cdb[0] = write ? 0x27 : 0x26;
    cdb[1] = static_cast<BYTE>(logicalDrive);
    PutBigEndian(cdb + 2, lba & 0xFFFFFFFFu, 4);
    cdb[6] = write ? 0x30 : 0x20;
    PutBigEndian(cdb + 7, blocks & 0xFFFFu, 2);
    cdb[9] = static_cast<BYTE>(logicalDrive >> 8);
    PutBigEndian(cdb + 10, lba >> 32, 4);
    PutBigEndian(cdb + 14, blocks >> 16, 2);
}

void BuildReadWrite16CDB(bool write, uint64_t lba, DWORD blocks, BYTE* cdb) {
    cdb[0] = write ? 0x8A : 0x88;
    cdb[1] = 0;
    PutBigEndian(cdb + 2, lba, 8);
    PutBigEndian(cdb + 10, blocks, 4);
    cdb[14] = 0;
    cdb[15] = 0;
}

bool SendLogicalIOCommand(DWORD& lowLevelStatus, const NodeHandle& node, WORD protocolNumber,
                          const std::string& protocolAddress,
                          const std::string& parentProtocolAddress, DWORD writeFlag, uint64_t lba,
                          void* data, DWORD dataLength) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    const bool write = writeFlag != 0;
    // The length has to be a whole number of 512-byte blocks, as the division drops any remainder;
    // 4096 bytes give 8 blocks.
    const DWORD blocks = dataLength / BLOCK_SIZE;
    // Left uninitialised because both builders write all sixteen bytes; a builder that skips one
    // would send stack contents.
    BYTE cdb[CDB_LENGTH];
    BYTE scsiStatus = 0;
    DWORD senseLength = 0;
    DWORD length = dataLength;
    bool sent = false;

    switch (protocolNumber) {
    case 2:
    case 4: {
        // The drive number is the first two bytes of its LUN address.
        ProtocolAddress own = ReadProtocolAddress(protocolAddress);
        WORD logicalDrive = 0;
        if (own.hasLunAddress) {
            // Low byte first: address bytes 0x05 and 0x01 give drive 0x0105, which the builder
            // splits again into command bytes 1 and 9.
            logicalDrive = static_cast<WORD>(own.lunAddress[0] | (own.lunAddress[1] << 8));
        }
        BuildLogicalDriveCDB(write, logicalDrive, lba, blocks, cdb);
        sent = SendSCSIPassThrough(lowLevelStatus, node, protocolNumber, parentProtocolAddress,
                                   parentProtocolAddress, "ARRAY_CONTROLLER", writeFlag, cdb,
                                   CDB_LENGTH, data, length, LOGICAL_IO_TIMEOUT, nullptr,
                                   senseLength, scsiStatus, nullptr);
        break;
    }
    case 0:
    case 7:
    case 8:
        BuildReadWrite16CDB(write, lba, blocks, cdb);
        sent = SendSCSIPassThrough(lowLevelStatus, node, protocolNumber, protocolAddress,
                                   parentProtocolAddress, "LOGICAL_DRIVE", writeFlag, cdb,
                                   CDB_LENGTH, data, length, LOGICAL_IO_TIMEOUT, nullptr,
                                   senseLength, scsiStatus, nullptr);
        break;
    default:
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    // The controller pass-through reports a request it carried as sent
    // whatever the device answered; only GOOD moved the blocks.
    return sent && scsiStatus == 0;
}

} // namespace SysMod
} // namespace Interface
