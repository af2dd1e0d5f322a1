// Helpers of adapter and volume discovery over the Configuration Manager.
#pragma once

#include "platform/devices/cfgmgr.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {
namespace Discovery {

// DEVPKEY_Device_InstanceId of the node behind an interface path (a sizing
// call, then the read); empty when it cannot be read.
std::string ReadInterfaceInstanceId(const Platform::WCHAR* interfacePath);

// A node's device id through CM_Get_Device_ID_Size and CM_Get_Device_IDW
// (size + 1 wide characters), as UTF-8; false when it cannot be read.
bool ReadDeviceId(Platform::DEVINST node, std::string& id);

// The slot text of a UI number: "UNKNOWN" for 0; on a cell system the
// number padded to five digits d1..d5 as "C:0:0:d1:d2:d3:d4d5" (more digits:
// "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN"); else "S:n" up to 128
// and "M:" byte 3 ":" byte 2 ":" high nibble of byte 1 ":" low nibble ":"
// byte 0 above.
std::string SlotText(std::uint32_t uiNumber, bool cellSystem);

} // namespace Discovery
} // namespace SysMod
} // namespace Interface
