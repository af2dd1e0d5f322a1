// The transport requests of the ATA, SMP, NVMe and logical-IO commands: what a
// command hands to its sender and what the sender writes back. (SCSI and
// controller commands use TransportRequest, sysmod/scsi_status.h.)
#pragma once

#include "platform/types.h"

#include <cstdint>

namespace Interface {
namespace SysMod {

// Register-level ATA command. Register files: features, count, LBA low,
// LBA mid, LBA high, device, command, reserved; `previousRegisters` carries
// the high-order bytes of a 48-bit command.
struct ATARequest {
    Platform::DWORD direction = 0; // 0 data in, 2 or 4 data out, other values no data
    Platform::DWORD timeout = 0;   // seconds
    Platform::BYTE previousRegisters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE currentRegisters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Out: r0 error, r1 count bits 8-15, r2 count bits 0-7, r3 LBA bits 24-31,
    // r4 LBA bits 0-7, r5 LBA bits 32-39, r6 LBA bits 8-15, r7 LBA bits 40-47,
    // r8 LBA bits 16-23, r9 device, r10 status, r11 the response code of the
    // sense data the answer came with.
    Platform::BYTE returnedRegisters[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    void* data = nullptr;
    Platform::DWORD dataLength = 0;
    Platform::DWORD lowLevelStatus = 0; // out
    Platform::BYTE scsiStatus = 0;      // out
    // Optional caller buffer for the returned sense data or register file.
    Platform::BYTE* registerBuffer = nullptr;
    Platform::DWORD registerBufferLength = 0;
};

// SAS SMP request to an expander.
struct SMPRequest {
    Platform::BYTE phyIdentifier = 0;
    Platform::BYTE portIdentifier = 0;
    Platform::BYTE sasAddress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    Platform::BYTE frameType = 0; // in; out: the response's frame type
    Platform::BYTE function = 0;  // in; out: the response's function
    Platform::BYTE requestByte2 = 0;
    Platform::BYTE requestByte3 = 0;
    // The request frame from byte 4 on. requestLength (at most 1,016) goes to
    // the adapter as the request length, and that many bytes are sent from
    // `request`, which must hold them.
    const Platform::BYTE* request = nullptr;
    Platform::DWORD requestLength = 0;
    Platform::BYTE functionResult = 0;  // out
    Platform::BYTE responseByte3 = 0;   // out: the response's fourth byte
    Platform::BYTE* response = nullptr; // out: the additional response bytes
    Platform::DWORD responseLength = 0; // size of the response buffer
    Platform::DWORD lowLevelStatus = 0; // out
};

// NVMe admin command.
struct NVMERequest {
    Platform::DWORD direction = 0;
    Platform::DWORD timeout = 0;
    Platform::BYTE command[64] = {}; // submission-queue entry, dwords little-endian
    Platform::DWORD queueId = 0;     // 0: the admin queue
    void* data = nullptr;
    Platform::DWORD dataLength = 0;
    Platform::DWORD lowLevelStatus = 0; // out
};

// Block read or write of a logical drive.
struct LogicalIORequest {
    // 0 reads; any other value writes and is the transfer direction (2).
    Platform::DWORD writeFlag = 0;
    uint64_t lba = 0;
    void* data = nullptr;
    Platform::DWORD dataLength = 0;     // a multiple of the 512-byte block
    Platform::DWORD reserved = 0;       // carried with the request, not read by the senders
    Platform::DWORD lowLevelStatus = 0; // out
};

} // namespace SysMod
} // namespace Interface
