// What a drive or tape firmware download can carry on the wire, checked
// before anything is sent: WRITE BUFFER states offset and length in 24 bits;
// ATA DOWNLOAD MICROCODE counts length and offset in 512-byte blocks of 16
// bits each, so its lengths must be whole blocks. A negative size, or an
// image without an address, would read memory the caller never gave.
//
// RunDownload sends one download as the drive and tape flashes do.
#pragma once

#include "core/operations/operation_return.h"
#include "platform/types.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/transports/transport_devices.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Operations {

// The image and chunking of one download, as the caller's texts read.
struct DownloadArguments {
    int64_t address = 0;
    int32_t size = 0;
    int32_t transferSize = 0; // used only when chunked
    bool chunked = false;
};

// The argument that makes a WRITE BUFFER download impossible, or null:
// `transferSizeName` for a chunk size of 0 or less or beyond 24 bits;
// ATTR_NAME_BUFFER_SIZE for a negative size, or an offset (chunked) or
// length (one command) beyond 24 bits; ATTR_NAME_BUFFER_ADDRESS for address
// 0 with an image.
const char* UnusableWriteBufferArgument(const DownloadArguments& download,
                                        const char* transferSizeName);

// The same for ATA DOWNLOAD MICROCODE: a chunk size that is not a whole
// number of blocks (1 to 65,535), an image that is not whole blocks or whose
// last block offset or block count passes 16 bits.
const char* UnusableAtaDownloadArgument(const DownloadArguments& download,
                                        const char* transferSizeName);

// Builds the download command of a code: (code, image, length, chunk size).
typedef std::function<std::unique_ptr<Interface::SysMod::ScsiCommand>(
    uint8_t, const Platform::BYTE*, Platform::DWORD, Platform::DWORD)>
    DownloadCommandMaker;

// Sends `code` with the image in chunks of `chunk` (the image length for a
// one-command code) through ExecuteAndRecordScsiCommand. Code 239 downloads
// with 14 and, only while the result is still a success, logs
// `activateLine` (mask 2) and sends 15 without data. `afterSend` runs after
// every send, failed or not (may be empty).
void RunDownload(uint8_t code, const Platform::BYTE* image, Platform::DWORD length,
                 Platform::DWORD chunk, Interface::SysMod::SCSIDevice* device,
                 Core::OperationReturn& result, const char* activateLine,
                 const DownloadCommandMaker& make,
                 const std::function<void(const Interface::SysMod::ScsiCommand&)>& afterSend);

} // namespace Operations
