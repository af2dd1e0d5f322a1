// Requests to SIS adapters (protocol 2): IOCTL_SCSI_MINIPORT requests with the
// signature "SISAPI" and a time-out of 180 seconds. The adapter takes every
// SCSI command, controller command and wrapped CSMI request as a SCSI request
// block; besides that it answers a one-byte adapter control and the queries
// that find its virtual enclosure processor.
#pragma once

#include "platform/types.h"
#include "sysmod/node_address.h"

#include <string>

namespace Interface {
namespace SysMod {

// Miniport signature and control codes of the SIS adapter requests.
constexpr char SISAPI_SIGNATURE[] = "SISAPI";
constexpr Platform::DWORD SISAPI_TIMEOUT = 180;
constexpr Platform::DWORD SISAPI_SRB_PASSTHROUGH = 0x42264;
constexpr Platform::DWORD SISAPI_ADAPTER_CONTROL = 0x4203F;
constexpr Platform::DWORD SISAPI_ADAPTER_QUERY = 0x4203B;
constexpr Platform::DWORD SISAPI_ADAPTER_INFO = 0x42033;
constexpr Platform::DWORD SISAPI_VIRTUAL_SEP_QUERY = 0x42260;

// The SCSI request-block pass-through to bus, target and LUN of the adapter.
//
// Refused without sending (low-level status LOW_LEVEL_STATUS_REQUEST_REFUSED):
// a CDB longer than 16 bytes, or a direction other than 5 without a data
// buffer and a non-zero data length. Sense lengths above 255 (the request's
// one-byte field) are reduced to 255.
//
// True when the adapter carried the request out (request-block status not 0);
// then the SCSI status, the request-block status, the transferred length, the
// data (directions 0 and 4) and the sense bytes returned are delivered. A call
// that the adapter took without carrying it out gives false with
// LOW_LEVEL_STATUS_DRIVER_REFUSED; a failed call gives the OS error.
bool SendSISSRBPassThrough(Platform::DWORD& lowLevelStatus, const NodeHandle& node,
                           Platform::BYTE bus, Platform::BYTE target, Platform::BYTE lun,
                           Platform::BYTE cdbLength, const Platform::BYTE* cdb,
                           Platform::DWORD& transferLength, void* data, Platform::DWORD dataLength,
                           Platform::DWORD direction, Platform::DWORD& senseLengthOut,
                           Platform::BYTE* sense, Platform::DWORD senseLength,
                           Platform::BYTE& scsiStatus, Platform::BYTE& srbStatus);

// Sends the one-byte adapter control to the node. True when the adapter's
// return code is 1.
bool SendSISAPIControlRequest(const std::string& nodeAddress, Platform::BYTE code);

// Finds the adapter's virtual enclosure processor. When it is present, writes
// "SCSI:" bus ":" target ":" LUN into fields 21 and 24 and returns true;
// otherwise leaves the fields alone.
bool ProbeSISVirtualSEPAddress(NodeAddressFields& fields);

} // namespace SysMod
} // namespace Interface
