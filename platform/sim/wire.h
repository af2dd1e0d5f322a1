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
// The residual count of an underrun (command status 2): the bytes of the data
// area the transfer did not fill (a read) or take (a write).
constexpr size_t kCissResidual = 80;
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

// CSMI SMP pass-through (control code 23), 2,092 bytes.
constexpr size_t kSmpPhy = 28;
constexpr size_t kSmpPort = 29;
constexpr size_t kSmpConnectionRate = 30;
constexpr size_t kSmpDestination = 32;
constexpr size_t kSmpRequestLength = 40; // request frame bytes from kSmpRequest, CRC excluded
constexpr size_t kSmpRequest = 44;       // frame type, function, two bytes, then the rest
constexpr size_t kSmpRequestMax = 1020;
constexpr size_t kSmpConnectionStatus = 1064;
constexpr size_t kSmpResponseBytes = 1068;
constexpr size_t kSmpResponse = 1072; // frame type, function, result, length, then the rest
constexpr size_t kSmpResponseMax = 1020;
constexpr size_t kSmpBufferSize = 2092;

// "SISAPI" requests of the SIS adapter driver.
constexpr DWORD kSisSrbPassThroughCode = 0x42264;
constexpr DWORD kSisControlCode = 0x4203F;
constexpr DWORD kSisQueryCode = 0x4203B;
constexpr DWORD kSisInfoCode = 0x42033;
constexpr DWORD kSisSepQueryCode = 0x42260;
// SCSI request-block pass-through: the 88-byte request block at 28.
constexpr size_t kSrbLength = 28;
constexpr size_t kSrbFunction = 30;
constexpr size_t kSrbStatus = 31;
constexpr size_t kSrbScsiStatus = 32;
constexpr size_t kSrbPathId = 33;
constexpr size_t kSrbTargetId = 34;
constexpr size_t kSrbLun = 35;
constexpr size_t kSrbCdbLength = 38;
constexpr size_t kSrbSenseLength = 39;
constexpr size_t kSrbFlags = 40;
constexpr size_t kSrbTransferLength = 44;
constexpr size_t kSrbTimeOut = 48;
constexpr size_t kSrbCdb = 100;
constexpr size_t kSrbSense = 116;
constexpr uint16_t kSrbBlockSize = 88;
constexpr uint32_t kSrbFlagNoAutosense = 0x20;
constexpr uint32_t kSrbFlagDataIn = 0x40;
constexpr uint32_t kSrbFlagDataOut = 0x80;
constexpr uint8_t kSrbStatusSuccess = 0x01;
constexpr uint8_t kSrbStatusError = 0x04;
constexpr uint8_t kSrbStatusInvalidRequest = 0x06;
constexpr uint8_t kSrbStatusNoDevice = 0x08;
constexpr uint8_t kSrbStatusDataOverrun = 0x12; // also reports an underrun
constexpr uint8_t kSrbStatusAutosenseValid = 0x80;
// The data area of a request block pass-through: behind the sense area, at
// the next multiple of 8.
inline size_t SrbDataOffset(uint8_t senseLength) {
    return (kSrbSense + senseLength + 7) & ~static_cast<size_t>(7);
}
// One-byte adapter control: 118 bytes.
constexpr size_t kSisControlByte = 28;
constexpr size_t kSisControlBlockLength = 30; // 16-bit, 88
constexpr size_t kSisControlFunction = 32;    // 2
constexpr size_t kSisControlTimeOut = 46;     // 32-bit, 30
constexpr size_t kSisControlSelf = 54;        // 64-bit, the request's own address
constexpr size_t kSisControlSize = 118;
// Adapter queries: payload from 28.
constexpr size_t kSisPayload = 28;
constexpr size_t kSisQuerySize = 32;
constexpr size_t kSisInfoSize = 540;
constexpr size_t kSisInfoFlags = 256; // payload byte; bit 1: a second information page
constexpr size_t kSisSepQuerySent = 64;
constexpr size_t kSisSepQueryMagic = 0; // 32-bit, 1
constexpr size_t kSisSepQueryPage = 4;  // 16-bit, 703 or 706
constexpr size_t kSisSepQueryKind = 6;  // 4
constexpr size_t kSisSepQueryClass = 8; // 32-bit, 0x02000004
constexpr size_t kSisSepPresent = 112;  // 32-bit, bit 16
constexpr size_t kSisSepBus = 232;      // 16-bit
constexpr size_t kSisSepTarget = 234;   // 16-bit
constexpr size_t kSisSepLun = 236;      // 16-bit
constexpr uint16_t kSisSepPresencePage = 703;
constexpr uint16_t kSisSepAddressPage = 706;
constexpr DWORD kSisReturnDone = 1;
constexpr DWORD kSisReturnBadCode = 2;

} // namespace Sim
} // namespace Platform
