// Device control: opening storage devices and sending them control requests.
//
// The system opens adapters, disks and volumes by their OS path with CreateFileA
// and talks to their drivers with DeviceIoControl. The devices are those of
// the installed device back end (platform/devices/device_back_end.h): the
// simulated machine (platform/sim/machine.h) or the Linux kernel's SCSI
// stack (platform/linux/back_end.h); a path that names no device of it fails
// with ERROR_FILE_NOT_FOUND. Device handles are closed with CloseHandle
// (platform/devices/handle.h) like any other handle.
//
// The request layouts below are the ones the storage drivers accept. Every
// multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/devices/handle.h"
#include "platform/types.h"

namespace Platform {

// ---------------------------------------------------------------------------
// CreateFileA arguments.

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;

constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// ---------------------------------------------------------------------------
// Control codes: CTL_CODE(device type, function, method, access).

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;
constexpr DWORD METHOD_OUT_DIRECT = 2;
constexpr DWORD METHOD_NEITHER = 3;

constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD FILE_DEVICE_CONTROLLER = 0x00000004u;
constexpr DWORD FILE_DEVICE_DISK = 0x00000007u;
constexpr DWORD FILE_DEVICE_MASS_STORAGE = 0x0000002Du;

constexpr DWORD IOCTL_SCSI_BASE = FILE_DEVICE_CONTROLLER;
constexpr DWORD IOCTL_DISK_BASE = FILE_DEVICE_DISK;
constexpr DWORD IOCTL_STORAGE_BASE = FILE_DEVICE_MASS_STORAGE;
constexpr DWORD IOCTL_VOLUME_BASE = 0x00000056u; // 'V'

constexpr DWORD IOCTL_SCSI_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_SCSI_MINIPORT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_SCSI_GET_INQUIRY_DATA =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0403, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_SCSI_GET_ADDRESS =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_SCSI_RESCAN_BUS =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0407, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_ATA_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x040C, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

constexpr DWORD IOCTL_STORAGE_GET_DEVICE_NUMBER =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0420, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY =
    CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS);

constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY =
    CTL_CODE(IOCTL_DISK_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX =
    CTL_CODE(IOCTL_DISK_BASE, 0x0014, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO =
    CTL_CODE(IOCTL_DISK_BASE, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS);

constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS =
    CTL_CODE(IOCTL_VOLUME_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(IOCTL_SCSI_MINIPORT == 0x0004D008u, "IOCTL_SCSI_MINIPORT");
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x0004D014u, "IOCTL_SCSI_PASS_THROUGH_DIRECT");
static_assert(IOCTL_ATA_PASS_THROUGH_DIRECT == 0x0004D030u, "IOCTL_ATA_PASS_THROUGH_DIRECT");
static_assert(IOCTL_SCSI_RESCAN_BUS == 0x0004101Cu, "IOCTL_SCSI_RESCAN_BUS");
static_assert(IOCTL_SCSI_GET_INQUIRY_DATA == 0x0004100Cu, "IOCTL_SCSI_GET_INQUIRY_DATA");

// ---------------------------------------------------------------------------
// Request layouts (natural alignment of the 64-bit platform).

// The 28-byte header in front of every IOCTL_SCSI_MINIPORT request.
struct SRB_IO_CONTROL {
    DWORD HeaderLength;   // 28
    uint8_t Signature[8]; // NUL-padded text, e.g. "CSMISAS"
    DWORD Timeout;        // seconds
    DWORD ControlCode;
    DWORD ReturnCode; // written by the driver
    DWORD Length;     // bytes that follow the header
};
static_assert(sizeof(SRB_IO_CONTROL) == 28, "SRB_IO_CONTROL size");
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16, "SRB_IO_CONTROL.ControlCode");
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == 20, "SRB_IO_CONTROL.ReturnCode");
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24, "SRB_IO_CONTROL.Length");

// DataIn values of SCSI_PASS_THROUGH_DIRECT.
constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// IOCTL_SCSI_PASS_THROUGH_DIRECT: DataBuffer points at the caller's data; the
// driver transfers at most DataTransferLength bytes through it. Sense data is
// written SenseInfoOffset bytes from the start of the request buffer.
struct SCSI_PASS_THROUGH_DIRECT {
    WORD Length; // sizeof(SCSI_PASS_THROUGH_DIRECT)
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    DWORD DataTransferLength;
    DWORD TimeOutValue;
    void* DataBuffer;
    DWORD SenseInfoOffset;
    uint8_t Cdb[16];
};
static_assert(sizeof(void*) == 8, "the request layouts are those of the 64-bit platform");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "SCSI_PASS_THROUGH_DIRECT size");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8, "SPTD.DataIn");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12,
              "SPTD.DataTransferLength");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16, "SPTD.TimeOutValue");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "SPTD.DataBuffer");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32, "SPTD.SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36, "SPTD.Cdb");

// IOCTL_SCSI_GET_INQUIRY_DATA (no input): the logical units the port driver
// found on each of the adapter's buses. The output buffer starts with a
// SCSI_ADAPTER_BUS_INFO holding one SCSI_BUS_DATA per bus; each bus's
// InquiryDataOffset (0: no unit on it) is the offset, from the start of the
// output buffer, of its first SCSI_INQUIRY_DATA, and each entry's
// NextInquiryDataOffset (0: the last) that of the next on the same bus. An
// entry carries InquiryDataLength bytes of the unit's standard INQUIRY data.
// A buffer too small for the whole answer fails with
// ERROR_INSUFFICIENT_BUFFER.
struct SCSI_BUS_DATA {
    uint8_t NumberOfLogicalUnits;
    uint8_t InitiatorBusId;
    DWORD InquiryDataOffset;
};
static_assert(sizeof(SCSI_BUS_DATA) == 8, "SCSI_BUS_DATA size");
static_assert(offsetof(SCSI_BUS_DATA, InquiryDataOffset) == 4, "SCSI_BUS_DATA.InquiryDataOffset");

struct SCSI_ADAPTER_BUS_INFO {
    uint8_t NumberOfBuses;
    SCSI_BUS_DATA BusData[1]; // NumberOfBuses of them
};
static_assert(offsetof(SCSI_ADAPTER_BUS_INFO, BusData) == 4, "SCSI_ADAPTER_BUS_INFO.BusData");

struct SCSI_INQUIRY_DATA {
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t DeviceClaimed; // a class driver owns the unit
    DWORD InquiryDataLength;
    DWORD NextInquiryDataOffset;
    uint8_t InquiryData[1]; // InquiryDataLength bytes
};
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryDataLength) == 4, "SCSI_INQUIRY_DATA.InquiryDataLength");
static_assert(offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset) == 8,
              "SCSI_INQUIRY_DATA.NextInquiryDataOffset");
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryData) == 12, "SCSI_INQUIRY_DATA.InquiryData");

// AtaFlags of ATA_PASS_THROUGH_DIRECT.
constexpr WORD ATA_FLAGS_DRDY_REQUIRED = 0x01;
constexpr WORD ATA_FLAGS_DATA_IN = 0x02;
constexpr WORD ATA_FLAGS_DATA_OUT = 0x04;
constexpr WORD ATA_FLAGS_48BIT_COMMAND = 0x08;

// IOCTL_ATA_PASS_THROUGH_DIRECT. Task files: features, count, LBA low, LBA mid,
// LBA high, device, command, reserved. The driver returns the device's
// registers (status in the command byte, error in the features byte) in
// CurrentTaskFile.
struct ATA_PASS_THROUGH_DIRECT {
    WORD Length; // sizeof(ATA_PASS_THROUGH_DIRECT)
    WORD AtaFlags;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t ReservedAsUchar;
    DWORD DataTransferLength;
    DWORD TimeOutValue;
    DWORD ReservedAsUlong;
    void* DataBuffer;
    uint8_t PreviousTaskFile[8];
    uint8_t CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == 48, "ATA_PASS_THROUGH_DIRECT size");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataTransferLength) == 8,
              "APTD.DataTransferLength");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataBuffer) == 24, "APTD.DataBuffer");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, PreviousTaskFile) == 32, "APTD.PreviousTaskFile");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) == 40, "APTD.CurrentTaskFile");

// ---------------------------------------------------------------------------
// Calls.

// Opens the device that `path` names (e.g. "\\\\.\\Scsi2:"). Returns
// INVALID_HANDLE_VALUE and sets the last error on failure: ERROR_FILE_NOT_FOUND
// for a path no device answers to, or the open failure scripted on the device.
// Paths compare without regard to letter case.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

// Sends one control request to an open device. Returns 1 on success, else 0 with
// the last error set (ERROR_INVALID_HANDLE for a handle that is no open device,
// ERROR_INVALID_PARAMETER for a malformed request, ERROR_INVALID_FUNCTION for a
// control code the driver does not serve, or the error the driver answers,
// e.g. ERROR_BUSY). `bytesReturned` (may be null) receives the bytes written to
// the output buffer. `overlapped` must be null (no asynchronous I/O).
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize,
                     void* outBuffer, DWORD outSize, DWORD* bytesReturned, void* overlapped);

} // namespace Platform
