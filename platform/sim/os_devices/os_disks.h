// OS disks placed below an adapter in the OS view: a disk device node whose
// parent is the adapter's (or an added node's) instance id, with its OS disk
// reached through the node's disk interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/os_devices/os_devices.h"

namespace Platform {
namespace Sim {

// A disk node "<parent>\DISK<number>" below the parent, its interface path
// "\\?\disk#<parent>#<number>", and its OS disk with that number (vendor,
// product and serial empty, raw layout).
std::shared_ptr<OsDisk> AddOsDiskBelow(OsDevices& os, const std::string& parentInstanceId,
                                       uint32_t number);

} // namespace Sim
} // namespace Platform
