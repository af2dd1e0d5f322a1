// IOCTL_SCSI_GET_INQUIRY_DATA from a host's SCSI devices (platform/devices/
// devio.h has the layout): one bus per channel up to the highest one a
// device is on (at least one bus), each bus's units in target and LUN
// order, each entry on an 8-byte boundary carrying the device's standard
// INQUIRY data; DeviceClaimed is set for a device a driver is bound to
// (sd, ses, st...). sysfs does not tell the host's own id on its buses:
// InitiatorBusId is 0xFF.
//
// No device is lost without the listing saying so, so that a reader never
// takes a processor it could not see for none:
//   - a device whose INQUIRY data is unknown (ScsiDevice::unread: no sg
//     node, a malformed entry, an INQUIRY that failed) is an entry with
//     InquiryDataLength 0;
//   - a device the listing cannot hold (a channel above 254, as a listing
//     has at most 255 buses; a target or LUN above 255; one unit more than
//     a bus's 255) is left out, and its bus (bus 0 for a channel above 254)
//     then states one unit more than its chain holds, its chain cut to 254
//     units at most.
// Each such device gets a note (one line) saying what and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/sysfs.h"
#include "platform/types.h"

namespace Platform {
namespace Linux {

// The whole answer for `devices`, with a note for each one not listed in
// full.
std::vector<uint8_t> BuildInquiryData(const std::vector<ScsiDevice>& devices, std::vector<std::string>& notes);

// Into the caller's buffer: ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD DeliverInquiryData(const std::vector<uint8_t>& answer, void* out, DWORD outSize,
                         DWORD* bytesReturned);

} // namespace Linux
} // namespace Platform
