// The drive statistics step of the physical drive information read: for a
// drive the maker stamped (byte 101 of the identify record not 0), SENSE MNP
// STATISTICS (BMIC 0xA0) through the drive's forwarding transport, and up to
// 24 ATTR_NAME_MNP_* attributes on the drive. A failed command writes
// nothing and reports nothing; the attributes are never removed.
#pragma once

#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "foundation/shared_ptr.h"
#include "schema/drives/drive_devices.h"
#include "schema/drives/physical_drive_identify.h"

#include <cstdint>

namespace Operations {

// The command parameter for a drive number: low byte in the top byte, then
// the 16-bit reply length 512 in the low word ((n & 0xFF) << 24 | 0x200).
std::uint32_t MnpStatisticsParameter(std::uint16_t driveNumber);

// `operation` is the calling read (only passed through), `controller` the
// drive's owning controller (held for the call), `record` the identify reply.
void ReadMnpStatistics(Core::DeviceOperation& operation,
                       Common::shared_ptr<Core::Device> controller, Schema::PhysicalDrive& drive,
                       PhysicalDriveRecord record);

} // namespace Operations
