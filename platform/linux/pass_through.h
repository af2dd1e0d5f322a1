// IOCTL_SCSI_PASS_THROUGH_DIRECT as SG_IO on the device's sg node. The
// request is checked as the port driver checks it (platform/devices/
// devio.h); the CDB, direction, data, time-out (seconds, sent as
// milliseconds; a WRITE BUFFER's at least kDownloadTimeOutSeconds) and sense room go into the sg v3 header; the SCSI status,
// the sense (within the request's room, only with a status other than GOOD)
// and the transfer length less the residual come back in the request's
// fields, the request copied into the output buffer first. A request the
// kernel could not carry to the device's answer fails with an OS error,
// never a good status:
//   the ioctl refused: ENODEV, ENXIO, ENOENT -> ERROR_DEVICE_NOT_CONNECTED;
//     EACCES, EPERM -> ERROR_ACCESS_DENIED; ENOMEM -> ERROR_NOT_ENOUGH_MEMORY;
//     EINVAL -> ERROR_INVALID_PARAMETER; any other -> ERROR_IO_DEVICE
//   a host status other than OK: no connection or bad target ->
//     ERROR_DEVICE_NOT_CONNECTED; time-out -> ERROR_SEM_TIMEOUT; any other
//     (reset, abort, bus or parity error...) -> ERROR_IO_DEVICE
//   a driver status other than OK (its sense flag aside): time-out ->
//     ERROR_SEM_TIMEOUT; any other -> ERROR_IO_DEVICE
#pragma once

#include <cstdint>

#include "platform/linux/sg_transport.h"
#include "platform/types.h"

namespace Platform {
namespace Linux {

// The least time-out a WRITE BUFFER (opcode 3Bh, a firmware download's
// chunk or its activation) gets on SG_IO, in seconds. A processor writes
// each chunk to its flash before it answers, and one that activates with
// the last chunk answers only once the new image runs: 45 s has been seen.
// The component sends no time-out of its own for them (its 1 s is the
// simulated stack's), and the kernel aborts a command past its time-out,
// then goes on to a LUN, target and host reset when the device does not
// answer the abort: the reset reaches every disk of the HBA. Two minutes is
// twice the component's time-out for a controller's flash command, and
// well past the slowest activation seen. docs/linux.md.
constexpr uint32_t kDownloadTimeOutSeconds = 120;

// The address a request names.
struct PassThroughAddress {
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
};

// The request's address, when it is well formed: ERROR_SUCCESS or
// ERROR_INVALID_PARAMETER.
DWORD CheckPassThrough(const void* in, DWORD inSize, DWORD outSize, PassThroughAddress& address);

// Sends a checked request on the open node and writes the answer.
DWORD SendPassThrough(SgTransport& transport, int descriptor, const void* in, DWORD inSize,
                      void* out, DWORD outSize, DWORD* bytesReturned);

// The OS error of an errno value of the open or the ioctl.
DWORD ErrorOfErrno(int error);

// The OS error of a request the kernel answered (ERROR_SUCCESS: the device
// answered, whatever its SCSI status).
DWORD ErrorOfSgIo(const sg_io_hdr_t& header);

} // namespace Linux
} // namespace Platform
