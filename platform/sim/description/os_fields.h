// The attributes of the OS view's description elements (<os-node>,
// <os-disk> with <identifier> and <partition>, <os-volume> with <extent>).
#pragma once

#include "platform/sim/description/struct_fields.h"
#include "platform/sim/os_devices/os_devices.h"

namespace Platform {
namespace Sim {

const StructFields<DeviceNode>& DeviceNodeFields();
// Every field of an OS disk but its interface path and number.
const StructFields<OsDisk>& OsDiskFields();
const StructFields<StorageIdentifier>& IdentifierFields();
const StructFields<Partition>& PartitionFields();
const StructFields<DiskExtent>& ExtentFields();

} // namespace Sim
} // namespace Platform
