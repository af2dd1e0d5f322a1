// CSMI request buffers: the layouts that host bus adapter drivers accept
// through IOCTL_SCSI_MINIPORT, and the array-controller driver's variants of
// them (signature "VLMCSMI").
//
// Every buffer starts with the 28-byte SRB_IO_CONTROL header (platform/devices/devio.h)
// followed by the request's parameters. The structures use natural alignment,
// which is the layout the drivers expect; offsets are checked below. Numbers are
// little-endian except where a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/devices/devio.h"

namespace Platform {

// ---------------------------------------------------------------------------
// Signatures (8 bytes in the header, NUL-padded).

constexpr char CSMI_ALL_SIGNATURE[] = "CSMIALL";
// Eight characters fill the header field and leave no room for a NUL: copy 8 bytes, not the
// array's 9, and do not read the field back as a C string.
constexpr char CSMI_RAID_SIGNATURE[] = "CSMIRAID";
// Seven characters and the NUL make exactly the 8 bytes of the field.
constexpr char CSMI_SAS_SIGNATURE[] = "CSMISAS";
// The array-controller driver's own signatures.
constexpr char VLM_CSMI_SIGNATURE[] = "VLMCSMI";
// A control code has a meaning only together with its signature: code 2 is the pass-through under
// this one, but the controller configuration under VLMCSMI.
constexpr char VLM_CISS_SIGNATURE[] = "VLMCISS";

// ---------------------------------------------------------------------------
// Control codes (header ControlCode).

constexpr DWORD CC_CSMI_SAS_GET_DRIVER_INFO = 1;
constexpr DWORD CC_CSMI_SAS_GET_CNTLR_CONFIG = 2;
constexpr DWORD CC_CSMI_SAS_GET_CNTLR_STATUS = 3;
constexpr DWORD CC_CSMI_SAS_FIRMWARE_DOWNLOAD = 4;
constexpr DWORD CC_CSMI_SAS_GET_PHY_INFO = 20;
constexpr DWORD CC_CSMI_SAS_SET_PHY_INFO = 21;
constexpr DWORD CC_CSMI_SAS_GET_LINK_ERRORS = 22;
constexpr DWORD CC_CSMI_SAS_SMP_PASSTHRU = 23;
constexpr DWORD CC_CSMI_SAS_SSP_PASSTHRU = 24;
constexpr DWORD CC_CSMI_SAS_STP_PASSTHRU = 25;
// Host bus adapter extensions: pause and resume I/O to one SAS address.
constexpr DWORD CC_CSMI_SAS_PAUSE_IO = 37;
// Pause and resume share one buffer layout, so the control code alone tells them apart.
constexpr DWORD CC_CSMI_SAS_RESUME_IO = 38;

// The array-controller driver's controller pass-through (signature "VLMCISS").
constexpr DWORD CC_VLM_CISS_PASSTHRU = 2;

// Header timeouts the requests carry (seconds).
constexpr DWORD CSMI_SAS_TIMEOUT = 60;
constexpr DWORD VLM_CISS_TIMEOUT = 180;

// ---------------------------------------------------------------------------
// Return codes (header ReturnCode).

constexpr DWORD CSMI_SAS_STATUS_SUCCESS = 0;
constexpr DWORD CSMI_SAS_STATUS_FAILED = 1;
constexpr DWORD CSMI_SAS_STATUS_BAD_CNTL_CODE = 2;
constexpr DWORD CSMI_SAS_STATUS_INVALID_PARAMETER = 3;
constexpr DWORD CSMI_SAS_STATUS_WRITE_ATTEMPTED = 4;
// Phy and connection outcomes lie far above the general codes 0 to 4, so test for success by
// comparing with 0, not by a range of small errors.
constexpr DWORD CSMI_SAS_PHY_DOES_NOT_EXIST = 2002;
constexpr DWORD CSMI_SAS_CONNECTION_FAILED = 2008;

// ---------------------------------------------------------------------------
// Driver information (CC_CSMI_SAS_GET_DRIVER_INFO).

struct CSMI_SAS_DRIVER_INFO {
    // The two texts of 81 bytes end at 162, an even offset, so the 16-bit numbers follow without
    // padding.
    char szName[81];
    char szDescription[81];
    uint16_t usMajorRevision;
    uint16_t usMinorRevision;
    uint16_t usBuildRevision;
    uint16_t usReleaseRevision;
    uint16_t usCSMIMajorRevision;
    uint16_t usCSMIMinorRevision;
};
// The driver finds fields by position. When one of these checks fails after an edit, it is the
// structure that has to be put right, not the number.
static_assert(sizeof(CSMI_SAS_DRIVER_INFO) == 174, "CSMI_SAS_DRIVER_INFO size");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO, usMajorRevision) == 162, "usMajorRevision");

// 28 + 174 = 202, rounded up to 204 because the header's 32-bit fields align the whole buffer to 4
// bytes. The last 2 bytes are padding.
struct CSMI_SAS_DRIVER_INFO_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_DRIVER_INFO Information;
};
static_assert(sizeof(CSMI_SAS_DRIVER_INFO_BUFFER) == 204, "CSMI_SAS_DRIVER_INFO_BUFFER size");
static_assert(offsetof(CSMI_SAS_DRIVER_INFO_BUFFER, Information) == 28, "Information");

// Header Length of the driver information request: the standard form counts
// the padded buffer, the array-controller driver's form 4 bytes less.
constexpr DWORD CSMI_DRIVER_INFO_LENGTH = 176;
// 172 is also 2 less than the 174-byte structure: a Length of 172 ends just before
// usCSMIMinorRevision, which takes bytes 172 and 173.
constexpr DWORD VLM_CSMI_DRIVER_INFO_LENGTH = 172;

// ---------------------------------------------------------------------------
// Controller configuration (CC_CSMI_SAS_GET_CNTLR_CONFIG).

constexpr uint8_t CSMI_SAS_CNTLR_CLASS_HBA = 5;
constexpr uint8_t CSMI_SAS_BUS_TYPE_PCI = 3;
constexpr uint8_t CSMI_SAS_BUS_TYPE_PCMCIA = 4;

struct CSMI_SAS_PCI_BUS_ADDRESS {
    uint8_t bBusNumber;
    uint8_t bDeviceNumber;
    uint8_t bFunctionNumber;
    uint8_t bReserved;
};

// The reserved array fixes the size at 32 bytes whatever the bus, so the fields after it do not
// move. The PCI form uses the first 4 bytes only.
union CSMI_SAS_IO_BUS_ADDRESS {
    CSMI_SAS_PCI_BUS_ADDRESS PciAddress;
    uint8_t bReserved[32];
};
static_assert(sizeof(CSMI_SAS_IO_BUS_ADDRESS) == 32, "CSMI_SAS_IO_BUS_ADDRESS size");

struct CSMI_SAS_CNTLR_CONFIG {
    uint32_t uBaseIoAddress;
    // Two 32-bit halves keep the structure's alignment at 4; a single 64-bit field would be moved
    // from offset 4 to 8. Widen the high half before shifting: high 1 and low 0xF0000000 give
    // 0x1F0000000.
    struct {
        uint32_t uLowPart;
        uint32_t uHighPart;
    } BaseMemoryAddress;
    uint32_t uBoardID;
    uint16_t usSlotNumber;
    uint8_t bControllerClass;
    uint8_t bIoBusType;
    CSMI_SAS_IO_BUS_ADDRESS BusAddress;
    // Runs from byte 52 to 132, so the compiler adds one byte of padding to bring the next 16-bit
    // field to 134.
    char szSerialNumber[81];
    uint16_t usMajorRevision;
    uint16_t usMinorRevision;
    uint16_t usBuildRevision;
    uint16_t usReleaseRevision;
    uint16_t usBIOSMajorRevision;
    uint16_t usBIOSMinorRevision;
    uint16_t usBIOSBuildRevision;
    uint16_t usBIOSReleaseRevision;
    // The eight revisions before it end at 150; two bytes of padding bring this 32-bit field to
    // 152.
    uint32_t uControllerFlags;
    uint16_t usRromMajorRevision;
    uint16_t usRromMinorRevision;
    uint16_t usRromBuildRevision;
    uint16_t usRromReleaseRevision;
    uint16_t usRromBIOSMajorRevision;
    uint16_t usRromBIOSMinorRevision;
    uint16_t usRromBIOSBuildRevision;
    uint16_t usRromBIOSReleaseRevision;
    // Ends at 179, and one byte of padding completes the 180.
    uint8_t bReserved[7];
};
static_assert(sizeof(CSMI_SAS_CNTLR_CONFIG) == 180, "CSMI_SAS_CNTLR_CONFIG size");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, usSlotNumber) == 16, "usSlotNumber");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, BusAddress) == 20, "BusAddress");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, szSerialNumber) == 52, "szSerialNumber");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, usMajorRevision) == 134, "usMajorRevision");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, usBIOSMajorRevision) == 142, "usBIOSMajorRevision");
static_assert(offsetof(CSMI_SAS_CNTLR_CONFIG, uControllerFlags) == 152, "uControllerFlags");

struct CSMI_SAS_CNTLR_CONFIG_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_CNTLR_CONFIG Configuration;
};
static_assert(sizeof(CSMI_SAS_CNTLR_CONFIG_BUFFER) == 208, "CSMI_SAS_CNTLR_CONFIG_BUFFER size");

// The buffer's 208 bytes less the 28 of the header; the buffer adds no padding of its own here.
constexpr DWORD CSMI_CNTLR_CONFIG_LENGTH = 180;

// The array-controller driver's controller configuration ("VLMCSMI", code 2):
// the first 168 bytes of CSMI_SAS_CNTLR_CONFIG, whose bus address carries the
// PCI segment: a 16-bit "segment valid" value at configuration byte 24 and the
// 16-bit segment at byte 26.
constexpr DWORD VLM_CSMI_CNTLR_CONFIG_LENGTH = 168;
// The 168 bytes end just before usRromBIOSBuildRevision, so that field and those after it are not
// part of this shorter buffer.
constexpr DWORD VLM_CSMI_CNTLR_CONFIG_BUFFER_SIZE = 28 + VLM_CSMI_CNTLR_CONFIG_LENGTH; // 196
// Both offsets count from the configuration, not from the buffer: in the whole buffer the values
// are at 28 + 24 = 52 and 28 + 26 = 54. They fall in the bus address union, right after its 4 PCI
// bytes.
constexpr size_t VLM_CSMI_CONFIG_SEGMENT_VALID_OFFSET = 24;
constexpr size_t VLM_CSMI_CONFIG_SEGMENT_OFFSET = 26;

// ---------------------------------------------------------------------------
// Controller status (CC_CSMI_SAS_GET_CNTLR_STATUS).

constexpr uint32_t CSMI_SAS_CNTLR_STATUS_GOOD = 1;
// The states start at 1, so a status left at zero matches none of them.
constexpr uint32_t CSMI_SAS_CNTLR_STATUS_FAILED = 2;
constexpr uint32_t CSMI_SAS_CNTLR_STATUS_OFFLINE = 3;
constexpr uint32_t CSMI_SAS_CNTLR_STATUS_POWEROFF = 4;

struct CSMI_SAS_CNTLR_STATUS {
    uint32_t uStatus;
    uint32_t uOfflineReason;
    // In the whole buffer the failure code is at bytes 36 and 37, after the 28-byte header and the
    // two 32-bit numbers.
    uint8_t bReserved[28]; // bytes 0-1: the failure code of a failed controller
};
static_assert(sizeof(CSMI_SAS_CNTLR_STATUS) == 36, "CSMI_SAS_CNTLR_STATUS size");

struct CSMI_SAS_CNTLR_STATUS_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_CNTLR_STATUS Status;
};
static_assert(sizeof(CSMI_SAS_CNTLR_STATUS_BUFFER) == 64, "CSMI_SAS_CNTLR_STATUS_BUFFER size");

constexpr DWORD CSMI_CNTLR_STATUS_LENGTH = 36;

// ---------------------------------------------------------------------------
// Phy information (CC_CSMI_SAS_GET_PHY_INFO).

constexpr uint8_t CSMI_SAS_NO_DEVICE_ATTACHED = 0x00;
// The types step by 0x10, so compare them as whole values; they do not serve as a table index.
constexpr uint8_t CSMI_SAS_END_DEVICE = 0x10;
constexpr uint8_t CSMI_SAS_EDGE_EXPANDER_DEVICE = 0x20;
constexpr uint8_t CSMI_SAS_FANOUT_EXPANDER_DEVICE = 0x30;

constexpr uint8_t CSMI_SAS_PROTOCOL_SATA = 0x01;
// Each protocol is one bit and a device may have several: SMP, STP and SSP together are 0x0E. Test
// with a mask, not for equality.
constexpr uint8_t CSMI_SAS_PROTOCOL_SMP = 0x02;
constexpr uint8_t CSMI_SAS_PROTOCOL_STP = 0x04;
constexpr uint8_t CSMI_SAS_PROTOCOL_SSP = 0x08;

// Made of bytes only, so it has no padding and can start at any offset.
struct CSMI_SAS_IDENTIFY {
    uint8_t bDeviceType;
    uint8_t bRestricted;
    uint8_t bInitiatorPortProtocol;
    uint8_t bTargetPortProtocol;
    uint8_t bRestricted2[8];
    // Unlike the little-endian numbers around it, this cannot be copied straight into a 64-bit
    // integer on a little-endian machine: 0x0102030405060708 is stored with 01 first.
    uint8_t bSASAddress[8]; // most significant byte first
    uint8_t bPhyIdentifier;
    uint8_t bSignalClass;
    uint8_t bReserved[6];
};
static_assert(sizeof(CSMI_SAS_IDENTIFY) == 28, "CSMI_SAS_IDENTIFY size");
static_assert(offsetof(CSMI_SAS_IDENTIFY, bSASAddress) == 12, "bSASAddress");

// Identify describes the phy itself and Attached what is at the other end of its link, so the
// NO_DEVICE_ATTACHED type is looked for in Attached. The size is 28 + 8 + 28 = 64.
struct CSMI_SAS_PHY_ENTITY {
    CSMI_SAS_IDENTIFY Identify;
    uint8_t bPortIdentifier;
    uint8_t bNegotiatedLinkRate;
    uint8_t bMinimumLinkRate;
    uint8_t bMaximumLinkRate;
    uint8_t bPhyChangeCount;
    uint8_t bAutoDiscover;
    uint8_t bPhyFeatures;
    uint8_t bReserved;
    CSMI_SAS_IDENTIFY Attached;
};
static_assert(sizeof(CSMI_SAS_PHY_ENTITY) == 64, "CSMI_SAS_PHY_ENTITY size");
static_assert(offsetof(CSMI_SAS_PHY_ENTITY, Attached) == 36, "Attached");

// The table has 32 entries however many phys there are. bNumberOfPhys is a byte and can hold up to
// 255, so limit it to 32 before using it as a loop bound.
struct CSMI_SAS_PHY_INFO {
    uint8_t bNumberOfPhys;
    uint8_t bReserved[3];
    CSMI_SAS_PHY_ENTITY Phy[32];
};
static_assert(sizeof(CSMI_SAS_PHY_INFO) == 2052, "CSMI_SAS_PHY_INFO size");

// Entry i starts at byte 28 + 4 + 64 * i, so the last one, i = 31, starts at 2016 and ends with
// the buffer at 2080.
struct CSMI_SAS_PHY_INFO_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_PHY_INFO Information;
};
static_assert(sizeof(CSMI_SAS_PHY_INFO_BUFFER) == 2080, "CSMI_SAS_PHY_INFO_BUFFER size");

// ---------------------------------------------------------------------------
// Connection status of the pass-through requests.

constexpr uint8_t CSMI_SAS_OPEN_ACCEPT = 0;
// Reported in bConnectionStatus, apart from the header's ReturnCode. Acceptance is 0, which a
// cleared buffer holds already, so look at ReturnCode first.
constexpr uint8_t CSMI_SAS_OPEN_REJECT_BAD_DESTINATION = 1;
constexpr uint8_t CSMI_SAS_OPEN_REJECT_NO_DESTINATION = 3;

// ---------------------------------------------------------------------------
// SMP pass-through (CC_CSMI_SAS_SMP_PASSTHRU), 2,092 bytes.

struct CSMI_SAS_SMP_REQUEST {
    uint8_t bFrameType;
    uint8_t bFunction;
    uint8_t bReserved[2];
    // With the 4 bytes before it the request area is 1,020 bytes, kept at full size even for a
    // short request.
    uint8_t bAdditionalRequestBytes[1016];
};

// The same 1,020 bytes as the request, but here the third byte carries the function's result,
// where the request has a reserved byte.
struct CSMI_SAS_SMP_RESPONSE {
    uint8_t bFrameType;
    uint8_t bFunction;
    uint8_t bFunctionResult;
    uint8_t bReserved;
    uint8_t bAdditionalResponseBytes[1016];
};

// Request and response travel in one buffer at fixed places, so the response does not overwrite
// the request: 16 + 1,020 + 8 + 1,020 = 2,064 bytes.
struct CSMI_SAS_SMP_PASSTHRU {
    uint8_t bPhyIdentifier;
    uint8_t bPortIdentifier;
    uint8_t bConnectionRate;
    uint8_t bReserved;
    uint8_t bDestinationSASAddress[8];
    uint32_t uRequestLength;
    CSMI_SAS_SMP_REQUEST Request;
    uint8_t bConnectionStatus;
    uint8_t bReserved2[3];
    uint32_t uResponseBytes;
    CSMI_SAS_SMP_RESPONSE Response;
};
static_assert(sizeof(CSMI_SAS_SMP_PASSTHRU) == 2064, "CSMI_SAS_SMP_PASSTHRU size");

struct CSMI_SAS_SMP_PASSTHRU_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_SMP_PASSTHRU Parameters;
};
static_assert(sizeof(CSMI_SAS_SMP_PASSTHRU_BUFFER) == 2092, "CSMI_SAS_SMP_PASSTHRU_BUFFER size");
// The offsets checked here count from the start of the buffer, so they include the header: 28 + 12
// = 40 for this field.
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Parameters.uRequestLength) == 40,
              "uRequestLength");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Parameters.Request) == 44, "Request");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Parameters.bConnectionStatus) == 1064,
              "bConnectionStatus");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Parameters.uResponseBytes) == 1068,
              "uResponseBytes");
static_assert(offsetof(CSMI_SAS_SMP_PASSTHRU_BUFFER, Parameters.Response) == 1072, "Response");

// ---------------------------------------------------------------------------
// SSP pass-through (CC_CSMI_SAS_SSP_PASSTHRU): parameters, status, then the
// data area at byte 368.

constexpr DWORD CSMI_SAS_SSP_READ = 0x01;
constexpr DWORD CSMI_SAS_SSP_WRITE = 0x02;
constexpr DWORD CSMI_SAS_SSP_UNSPECIFIED = 0x04;
// Direction and task attribute share uFlags and are combined with OR: an ordered write is 0x02 |
// 0x20 = 0x22. Simple is 0 and adds no bit, so it cannot be tested with a mask.
constexpr DWORD CSMI_SAS_SSP_TASK_ATTRIBUTE_SIMPLE = 0x00;
constexpr DWORD CSMI_SAS_SSP_TASK_ATTRIBUTE_HEAD_OF_QUEUE = 0x10;
constexpr DWORD CSMI_SAS_SSP_TASK_ATTRIBUTE_ORDERED = 0x20;
constexpr DWORD CSMI_SAS_SSP_TASK_ATTRIBUTE_ACA = 0x40;

constexpr uint8_t CSMI_SAS_SSP_STATUS_UNKNOWN = 0x00;
constexpr uint8_t CSMI_SAS_SSP_STATUS_WAITING = 0x01;
// Completed tells that the SSP exchange ended, not that the command succeeded; the SCSI status is
// in bStatus.
constexpr uint8_t CSMI_SAS_SSP_STATUS_COMPLETED = 0x02;
constexpr uint8_t CSMI_SAS_SSP_STATUS_FATAL_ERROR = 0x03;

constexpr uint8_t CSMI_SAS_SSP_NO_DATA_PRESENT = 0;
constexpr uint8_t CSMI_SAS_SSP_RESPONSE_DATA_PRESENT = 1;
// bDataPresent decides how bResponse is to be read, as response data or as sense data.
constexpr uint8_t CSMI_SAS_SSP_SENSE_DATA_PRESENT = 2;

// Phy and port identifiers that leave the choice to the driver.
constexpr uint8_t CSMI_SAS_USE_PORT_IDENTIFIER = 0xFF;
constexpr uint8_t CSMI_SAS_IGNORE_PORT = 0xFF;

struct CSMI_SAS_SSP_PASSTHRU {
    uint8_t bPhyIdentifier;
    uint8_t bPortIdentifier;
    uint8_t bConnectionRate;
    uint8_t bReserved;
    uint8_t bDestinationSASAddress[8];
    uint8_t bLun[8];
    uint8_t bCDBLength;
    uint8_t bAdditionalCDBLength;
    uint8_t bReserved2[2];
    uint8_t bCDB[16];
    uint32_t uFlags;
    // Holds what a CDB has beyond its first 16 bytes. uFlags lies between the two parts, so a long
    // CDB has to be copied in two pieces.
    uint8_t bAdditionalCDB[24];
    uint32_t uDataLength;
};
static_assert(sizeof(CSMI_SAS_SSP_PASSTHRU) == 72, "CSMI_SAS_SSP_PASSTHRU size");

// The driver's answer, placed between the parameters and the data area. uDataBytes reports the
// data moved, while uDataLength in the parameters is the amount asked for.
struct CSMI_SAS_SSP_PASSTHRU_STATUS {
    uint8_t bConnectionStatus;
    uint8_t bSSPStatus;
    uint8_t bReserved[2];
    uint8_t bDataPresent;
    uint8_t bStatus;
    // The bytes 00 12 (hexadecimal) mean 18. The field can express more than the 256 bytes of
    // bResponse, so limit it before copying.
    uint8_t bResponseLength[2]; // big-endian
    uint8_t bResponse[256];
    uint32_t uDataBytes;
};
static_assert(sizeof(CSMI_SAS_SSP_PASSTHRU_STATUS) == 268, "CSMI_SAS_SSP_PASSTHRU_STATUS size");

// bDataBuffer only marks where the data begins. Allocate 368 bytes plus the data length: 512 bytes
// of data need 880.
struct CSMI_SAS_SSP_PASSTHRU_BUFFER {
    SRB_IO_CONTROL IoctlHeader;
    CSMI_SAS_SSP_PASSTHRU Parameters;
    CSMI_SAS_SSP_PASSTHRU_STATUS Status;
    uint8_t bDataBuffer[1];
};
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.bDestinationSASAddress) == 32,
              "dest");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.bLun) == 40, "bLun");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.bCDBLength) == 48, "bCDBLength");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.bCDB) == 52, "bCDB");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.uFlags) == 68, "uFlags");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Parameters.uDataLength) == 96, "uDataLength");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Status) == 100, "Status");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Status.bStatus) == 105, "bStatus");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Status.bResponse) == 108, "bResponse");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, Status.uDataBytes) == 364, "uDataBytes");
static_assert(offsetof(CSMI_SAS_SSP_PASSTHRU_BUFFER, bDataBuffer) == 368, "bDataBuffer");
// 368 + 1 = 369, rounded up to 372. Because of that rounding the size of the structure is not the
// offset of the data.
static_assert(sizeof(CSMI_SAS_SSP_PASSTHRU_BUFFER) == 372, "CSMI_SAS_SSP_PASSTHRU_BUFFER size");

// For code that handles the buffer as raw bytes; it has to stay equal to the offset of bDataBuffer
// checked above.
constexpr size_t CSMI_SAS_SSP_DATA_OFFSET = 368;

// ---------------------------------------------------------------------------
// Pause and resume I/O (CC_CSMI_SAS_PAUSE_IO / CC_CSMI_SAS_RESUME_IO): the
// 8-byte SAS address right after the header; 100 bytes in all.

constexpr DWORD CSMI_PAUSE_RESUME_BUFFER_SIZE = 100;
// The address takes bytes 28 to 35, which leaves 64 more bytes up to the buffer's 100.
constexpr size_t CSMI_PAUSE_RESUME_SAS_ADDRESS_OFFSET = 28;

} // namespace Platform
