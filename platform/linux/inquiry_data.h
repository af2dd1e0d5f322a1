// IOCTL_SCSI_GET_INQUIRY_DATA from a host's SCSI devices (platform/devices/
// devio.h has the layout): one bus per channel up to the highest one a
// device is on (at least one bus), each bus's units in target and LUN
// order, each entry on an 8-byte boundary carrying the device's standard
// INQUIRY data; DeviceClaimed is set for a device a driver is bound to
// (sd, ses, st...). sysfs does not tell the host's own id on its buses:
// InitiatorBusId is 0xFF. A bus holds at most 255 units; more are left out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/sysfs.h"
#include "platform/types.h"

namespace Platform {
namespace Linux {

// The whole answer for `devices` (each with its INQUIRY data).
std::vector<uint8_t> BuildInquiryData(const std::vector<ScsiDevice>& devices);

// Into the caller's buffer: ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD DeliverInquiryData(const std::vector<uint8_t>& answer, void* out, DWORD outSize,
                         DWORD* bytesReturned);

} // namespace Linux
} // namespace Platform
