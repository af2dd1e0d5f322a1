// What drive and tape discovery share: merging drive maps, the drive boxes
// of a controller as one map, and the special inquiry of one device number.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_map.h"
#include "core/devices/device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Operations {
namespace DrivePlacement {

// The special inquiry (opcode 0x92) of one device number: the number's low
// byte in the parameter's top byte, the high byte in byte 9.
typedef SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0> SpecialInquiry;

// Bitwise merges over the shorter of the two lengths.
void OrInto(DriveMap& target, const DriveMap& source);
void RemoveFrom(DriveMap& target, const DriveMap& source);

// ORs into `boxes` the bus map of every drive box the controller reports:
// box indexes 0 to 15 are sensed (opcode 0x65, parameter = index, nothing
// recorded) until `enclosureCount` boxes answered with inquiry data, bays or
// expanders; a failed or empty box is passed over and not counted.
void CollectBoxMaps(BMICDevice& transport, unsigned enclosureCount, DriveMap& boxes);

// Whether the visited device takes device number `number`: the controller
// those outside the map, a drive cage those inside, any other device none.
bool Takes(const Core::Device& device, const DriveMap& map, std::uint64_t number);

// Sends the special inquiry of the number (nothing recorded); the
// device-information page's device type with bit 7 masked off, or -1 when
// the inquiry failed.
int InquiryDeviceType(BMICDevice& transport, SpecialInquiry& inquiry);

// Walks the non-disk devices (kind 1) of the controller's device map that
// the visited device takes (`Takes`): sends each one's special inquiry and
// calls `take` (node address, device number, the answered inquiry) for those
// whose device type `accepts`.
void ForEachNonDiskDevice(
    const std::string& controllerNode, const Core::Device& device, const DriveMap& map,
    BMICDevice& transport, const std::function<bool(int)>& accepts,
    const std::function<void(const std::string&, Platform::WORD, SpecialInquiry&)>& take);

// Sets the attribute when the text is not empty.
void SetText(Core::Device& device, const std::string& name, const std::string& value);

} // namespace DrivePlacement
} // namespace Operations
