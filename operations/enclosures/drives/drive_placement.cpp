/*
 * Supplies the steps by which non-disk devices are matched to the controller or drive cage that
 * should own them. CollectBoxMaps gathers the bays of the drive boxes into one map, which Takes
 * then uses to divide device numbers between controller and cage. ForEachNonDiskDevice applies
 * that test to each listed device, sends its special inquiry and leaves the choice and the
 * handling to the caller's two functions.
 */
#include "operations/enclosures/drives/drive_placement.h"

#include "bmic/bmic_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"

#include <algorithm>

namespace Operations {
namespace DrivePlacement {

namespace {

// SENSE_BUS_PARAMETERS offsets.
constexpr std::size_t kInquiryValid = 36, kBayCount = 266, kExpanderCount = 267;
constexpr unsigned kMaxBoxes = 16;
// PASS_THROUGH_SPECIAL_INQUIRY: the device-information page's device type.
constexpr std::size_t kDeviceInformationType = 280;
// The device map's kind of tapes and other non-disk devices.
constexpr unsigned short kNonDiskKind = 1;

} // namespace

void OrInto(DriveMap& target, const DriveMap& source) {
    const std::uint64_t bits = std::min(target.BitCount(), source.BitCount());
    for (std::uint64_t bit = 0; bit < bits; ++bit) {
        if (source.IsBitSet(bit)) {
            target.SetBit(bit);
        }
    }
}

// Target bits beyond the end of a shorter source are kept, not cleared.
void RemoveFrom(DriveMap& target, const DriveMap& source) {
    const std::uint64_t bits = std::min(target.BitCount(), source.BitCount());
    for (std::uint64_t bit = 0; bit < bits; ++bit) {
        if (source.IsBitSet(bit)) {
            target.ClearBit(bit);
        }
    }
}

// An index that fails or is empty uses up one of the 16 tries but not one of the expected boxes.
// With enclosureCount 2, if box 0 answers, box 1 fails and box 2 answers, the loop ends after
// index 2. A count of 0 sends nothing.
void CollectBoxMaps(BMICDevice& transport, unsigned enclosureCount, DriveMap& boxes) {
    unsigned found = 0;
    for (unsigned box = 0; box < kMaxBoxes && found < enclosureCount; ++box) {
        SenseControllerCommand<SenseBusParametersTrait> bus(box);
        if (!SendBmicCommand(bus, transport)) {
            continue;
        }
        const unsigned char* reply = bus.Bytes();
        const std::size_t size = static_cast<std::size_t>(bus.GetBuffer().ByteSize());
        if (ReplyValue<unsigned char>(reply, size, kInquiryValid) == 0 &&
            ReplyValue<unsigned char>(reply, size, kBayCount) == 0 &&
            ReplyValue<unsigned char>(reply, size, kExpanderCount) == 0) {
            continue;
        }
        OrInto(boxes, BusMap(transport, bus.GetBuffer()));
        ++found;
    }
}

// For one map the two answers are opposites, so a number goes to the controller or to a cage but
// not to both.
bool Takes(const Core::Device& device, const DriveMap& map, std::uint64_t number) {
    if (device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        return !map.IsBitSet(number);
    }
    return device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE) && map.IsBitSet(number);
}

// The mask keeps a real type within 0 to 127, so -1 cannot be mistaken for one.
int InquiryDeviceType(BMICDevice& transport, SpecialInquiry& inquiry) {
    if (!SendBmicCommand(inquiry, transport)) {
        return -1;
    }
    return ReplyValue<unsigned char>(inquiry.Bytes(),
                                     static_cast<std::size_t>(inquiry.GetBuffer().ByteSize()),
                                     kDeviceInformationType) &
           0x7F;
}

void ForEachNonDiskDevice(
    const std::string& controllerNode, const Core::Device& device, const DriveMap& map,
    BMICDevice& transport, const std::function<bool(int)>& accepts,
    const std::function<void(const std::string&, Platform::WORD, SpecialInquiry&)>& take) {
    Interface::SysMod::ControllerDeviceMap deviceMap(controllerNode);
    if (deviceMap.CountOfKind(kNonDiskKind) == 0) {
        return;
    }
    for (auto it = deviceMap.BeginOfKind(kNonDiskKind); it != deviceMap.EndOfKind(kNonDiskKind);
         ++it) {
        const std::string node = *it;
        const Platform::WORD number = Interface::SysMod::GetNodeDeviceNumber(node);
        if (!Takes(device, map, number)) {
            continue;
        }
        SpecialInquiry inquiry(number);
        // A failed inquiry is not filtered out here: `accepts` receives -1 and must refuse it if
        // `take` is to see answered inquiries only. The inquiry is a local object, so `take` must
        // not keep the reference after it returns.
        if (accepts(InquiryDeviceType(transport, inquiry))) {
            take(node, number, inquiry);
        }
    }
}

void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

} // namespace DrivePlacement
} // namespace Operations
