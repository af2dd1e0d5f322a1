// The CSMI SSP and SMP pass-through buffers, decoded and answered for the
// drivers that take them (CSMI host bus adapters, PQI) and for the array
// controller's wrapped requests (opcode 0x68). Each works in the `size`
// bytes of the buffer (header and the Length behind it) and never outside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sim/addresses.h"
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/scsi_target.h"
#include "platform/types.h"

namespace Platform {
namespace Sim {

struct SspRequest {
    uint8_t phy = 0;
    uint8_t port = 0;
    SasAddress destination{};
    LunAddress lun{};
    uint32_t dataLength = 0;
    ScsiCommand command; // CDB, direction and data of the request
};

// Decodes an SSP pass-through: CSMI_SAS_STATUS_SUCCESS, or
// CSMI_SAS_STATUS_INVALID_PARAMETER for a buffer shorter than the data area
// offset, a CDB length of 0 or above 16, a data length beyond the buffer, or
// read and write flags together unless `bothWays` allows them (the data then
// goes out and the reply comes back).
DWORD DecodeSspRequest(const uint8_t* request, size_t size, bool bothWays, SspRequest& out);

// Runs the decoded command on the target and fills the status part: open
// accepted, SSP status completed, the SCSI status, the sense as response
// data, the data bytes transferred and the data read.
ScsiReply CompleteSspRequest(uint8_t* request, const SspRequest& ssp, ScsiTarget& target);

// The status part of an SSP pass-through whose destination did not answer.
void RejectSspConnection(uint8_t* request);

struct SmpRequest {
    uint8_t phy = 0;
    uint8_t port = 0;
    SasAddress destination{};
    uint32_t length = 0;            // request frame bytes
    const uint8_t* frame = nullptr; // inside the buffer
};

// Decodes an SMP pass-through: CSMI_SAS_STATUS_SUCCESS, or
// CSMI_SAS_STATUS_INVALID_PARAMETER unless the buffer is the 2,092 bytes of
// the layout, the request length is 4 to 1,020 and the frame type is 0x40.
DWORD DecodeSmpRequest(const uint8_t* request, size_t size, SmpRequest& out);

// Runs the request on the expander and fills the reply: connection status,
// response bytes and the response frame (none under a short-reply request
// fault, request_fault.h).
void CompleteSmpRequest(uint8_t* request, const SmpRequest& smp, SasExpander& expander);

// The reply of an SMP pass-through whose destination did not answer.
void RejectSmpConnection(uint8_t* request);

} // namespace Sim
} // namespace Platform
