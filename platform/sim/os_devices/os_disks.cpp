/*
 * Gives the new node and its disk the same interface string, so the path found in the device tree
 * is one that OsDevices::Find can open.
 */
#include "platform/sim/os_devices/os_disks.h"

namespace Platform {
namespace Sim {

std::shared_ptr<OsDisk> AddOsDiskBelow(OsDevices& os, const std::string& parentInstanceId,
                                       uint32_t number) {
    DeviceNode node;
    node.instanceId = parentInstanceId + "\\DISK" + std::to_string(number);
    node.parentId = parentInstanceId;
    node.diskInterface = "\\\\?\\disk#" + parentInstanceId + "#" + std::to_string(number);
    os.AddNode(node);
    return os.AddDisk(node.diskInterface, number);
}

} // namespace Sim
} // namespace Platform
