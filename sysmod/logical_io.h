// Block reads and writes of a logical drive: a controller logical-drive
// command for drives behind a SIS adapter or a PQI controller (protocols 2
// and 4), a SCSI READ(16)/WRITE(16) otherwise (protocols 0, 7 and 8). The
// block is 512 bytes; the block count is the data length / 512.
#pragma once

#include "platform/types.h"
#include "sysmod/node_address.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {

// The 16-byte controller logical-drive read (0x26 ... 0x20) or write
// (0x27 ... 0x30) of `blocks` blocks at `lba`.
void BuildLogicalDriveCDB(bool write, Platform::WORD logicalDrive, uint64_t lba,
                          Platform::DWORD blocks, Platform::BYTE* cdb16);

// READ(16) (0x88) or WRITE(16) (0x8A) of `blocks` blocks at `lba`.
void BuildReadWrite16CDB(bool write, uint64_t lba, Platform::DWORD blocks, Platform::BYTE* cdb16);

// Reads (writeFlag 0) or writes (any other writeFlag, which is also the
// transfer direction) dataLength bytes at `lba`. True when the device
// answered GOOD. A protocol number other than 0, 2, 4, 7 and 8 is refused
// without sending (LOW_LEVEL_STATUS_REQUEST_REFUSED).
bool SendLogicalIOCommand(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                          Platform::WORD protocolNumber, const std::string& protocolAddress,
                          const std::string& parentProtocolAddress, Platform::DWORD writeFlag,
                          uint64_t lba, void* data, Platform::DWORD dataLength);

} // namespace SysMod
} // namespace Interface
