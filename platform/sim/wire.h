// Byte offsets of the requests the simulated drivers decode, as the drivers
// define them. The decoders read these offsets explicitly (little-endian)
// rather than overlaying structures on the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/types.h"

namespace Platform {
namespace Sim {

// Miniport header (IOCTL_SCSI_MINIPORT).
constexpr DWORD kMiniportHeaderSize = 28;
constexpr size_t kHeaderLength = 0;
constexpr size_t kHeaderSignature = 4;
constexpr size_t kHeaderTimeout = 12;
constexpr size_t kHeaderControlCode = 16;
constexpr size_t kHeaderReturnCode = 20;
constexpr size_t kHeaderDataLength = 24;

// True when the 8 signature bytes are `text` padded with NULs.
inline bool SignatureIs(const uint8_t* signature, const char* text) {
    size_t length = std::strlen(text);
    if (length > 8 || std::memcmp(signature, text, length) != 0) {
        return false;
    }
    for (size_t i = length; i < 8; ++i) {
        if (signature[i] != 0) {
            return false;
        }
    }
    return true;
}

// Controller pass-through ("VLMCISS", control code 2).
constexpr size_t kCissLun = 28;
constexpr size_t kCissTimeout = 36;
constexpr size_t kCissCdbLength = 38;
constexpr size_t kCissCdb = 40;
constexpr size_t kCissDirection = 56;
constexpr size_t kCissScsiStatus = 76;
constexpr size_t kCissCommandStatus = 78;
constexpr size_t kCissSense = 92;
constexpr size_t kCissSenseSize = 56;
constexpr size_t kCissData = 148;
constexpr uint32_t kCissDirectionNone = 0;
constexpr uint32_t kCissDirectionIn = 1;
constexpr uint32_t kCissDirectionOut = 2;
constexpr uint32_t kCissDirectionUnspecified = 4;

// CSMI driver information / configuration / status: data right after the header.
constexpr size_t kCsmiData = 28;
// Driver information, from kCsmiData.
constexpr size_t kDriverInfoName = 0;
constexpr size_t kDriverInfoDescription = 81;
constexpr size_t kDriverInfoRevisions = 162; // major, minor, build, release, CSMI major, CSMI minor
// Controller configuration, from kCsmiData.
constexpr size_t kConfigBaseIo = 0;
constexpr size_t kConfigBoardId = 12;
constexpr size_t kConfigSlot = 16;
constexpr size_t kConfigClass = 18;
constexpr size_t kConfigBusType = 19;
constexpr size_t kConfigBusAddress = 20; // bus, device, function
constexpr size_t kConfigSerial = 52;
constexpr size_t kConfigRevisions = 134;     // major, minor, build, release
constexpr size_t kConfigBiosRevisions = 142; // major, minor, build, release
constexpr size_t kConfigFlags = 152;
// Controller status, from kCsmiData.
constexpr size_t kStatusStatus = 0;
constexpr size_t kStatusOfflineReason = 4;
constexpr size_t kStatusFailureCode = 8;
// Phy information, from kCsmiData.
constexpr size_t kPhyInfoCount = 0;
constexpr size_t kPhyInfoEntries = 4;
constexpr size_t kPhyEntitySize = 64;
constexpr size_t kPhyEntityPort = 28;
constexpr size_t kPhyEntityNegotiatedRate = 29;
constexpr size_t kPhyEntityAttached = 36;
constexpr size_t kIdentifyDeviceType = 0;
constexpr size_t kIdentifyInitiatorProtocol = 2;
constexpr size_t kIdentifyTargetProtocol = 3;
constexpr size_t kIdentifySasAddress = 12;
constexpr size_t kIdentifyPhy = 20;

// CSMI SSP pass-through.
constexpr size_t kSspPhy = 28;
constexpr size_t kSspPort = 29;
constexpr size_t kSspDestination = 32;
constexpr size_t kSspLun = 40;
constexpr size_t kSspCdbLength = 48;
constexpr size_t kSspCdb = 52;
constexpr size_t kSspFlags = 68;
constexpr size_t kSspDataLength = 96;
constexpr size_t kSspConnectionStatus = 100;
constexpr size_t kSspStatus = 101;
constexpr size_t kSspDataPresent = 104;
constexpr size_t kSspScsiStatus = 105;
constexpr size_t kSspResponseLength = 106; // big-endian
constexpr size_t kSspResponse = 108;
constexpr size_t kSspResponseSize = 256;
constexpr size_t kSspDataBytes = 364;
constexpr size_t kSspData = 368;

// CSMI pause / resume I/O.
constexpr size_t kPauseSasAddress = 28;
constexpr DWORD kPauseLength = 72;

// NVMe pass-through ("NvmeMini").
constexpr uint8_t kNvmeSignature[8] = {'N', 'v', 'm', 'e', 'M', 'i', 'n', 'i'};
constexpr DWORD kNvmePassThroughCode = 0xE0002000u;
constexpr size_t kNvmeCommand = 52;
constexpr size_t kNvmeCompletion = 116;
constexpr size_t kNvmeDirection = 132;
constexpr size_t kNvmeQueueId = 136;
constexpr size_t kNvmeDataBufferLength = 140;
constexpr size_t kNvmeMetadataLength = 144;
constexpr size_t kNvmeReturnBufferLength = 148;
constexpr size_t kNvmeData = 152;
constexpr uint32_t kNvmeNoData = 0;
constexpr uint32_t kNvmeToDevice = 1;
constexpr uint32_t kNvmeFromDevice = 2;
constexpr uint32_t kNvmeBothWays = 3;

// SCSI pass-through direct.
constexpr size_t kSptdSize = 56;
constexpr size_t kSptdLength = 0;
constexpr size_t kSptdScsiStatus = 2;
constexpr size_t kSptdPathId = 3;
constexpr size_t kSptdTargetId = 4;
constexpr size_t kSptdLun = 5;
constexpr size_t kSptdCdbLength = 6;
constexpr size_t kSptdSenseInfoLength = 7;
constexpr size_t kSptdDataIn = 8;
constexpr size_t kSptdDataTransferLength = 12;
constexpr size_t kSptdTimeOut = 16;
constexpr size_t kSptdDataBuffer = 24;
constexpr size_t kSptdSenseInfoOffset = 32;
constexpr size_t kSptdCdb = 36;

// ATA pass-through direct.
constexpr size_t kAptdSize = 48;
constexpr size_t kAptdLength = 0;
constexpr size_t kAptdFlags = 2;
constexpr size_t kAptdPathId = 4;
constexpr size_t kAptdTargetId = 5;
constexpr size_t kAptdLun = 6;
constexpr size_t kAptdDataTransferLength = 8;
constexpr size_t kAptdTimeOut = 12;
constexpr size_t kAptdDataBuffer = 24;
constexpr size_t kAptdPreviousTaskFile = 32;
constexpr size_t kAptdCurrentTaskFile = 40;

} // namespace Sim
} // namespace Platform
