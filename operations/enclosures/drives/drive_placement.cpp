#include "operations/enclosures/drives/drive_placement.h"

#include "bmic/bmic_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"

#include <algorithm>

namespace Operations {
namespace DrivePlacement {

namespace {

// SENSE_BUS_PARAMETERS offsets.
constexpr std::size_t kInquiryValid = 36, kBayCount = 266, kExpanderCount = 267;
constexpr unsigned kMaxBoxes = 16;
// PASS_THROUGH_SPECIAL_INQUIRY: the device-information page's device type.
constexpr std::size_t kDeviceInformationType = 280;

} // namespace

void OrInto(DriveMap& target, const DriveMap& source) {
    const std::uint64_t bits = std::min(target.BitCount(), source.BitCount());
    for (std::uint64_t bit = 0; bit < bits; ++bit) {
        if (source.IsBitSet(bit)) {
            target.SetBit(bit);
        }
    }
}

void RemoveFrom(DriveMap& target, const DriveMap& source) {
    const std::uint64_t bits = std::min(target.BitCount(), source.BitCount());
    for (std::uint64_t bit = 0; bit < bits; ++bit) {
        if (source.IsBitSet(bit)) {
            target.ClearBit(bit);
        }
    }
}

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

bool Takes(const Core::Device& device, const DriveMap& map, std::uint64_t number) {
    if (device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        return !map.IsBitSet(number);
    }
    return device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_DRIVE_CAGE) && map.IsBitSet(number);
}

int InquiryDeviceType(BMICDevice& transport, SpecialInquiry& inquiry) {
    if (!SendBmicCommand(inquiry, transport)) {
        return -1;
    }
    return ReplyValue<unsigned char>(inquiry.Bytes(),
                                     static_cast<std::size_t>(inquiry.GetBuffer().ByteSize()),
                                     kDeviceInformationType) &
           0x7F;
}

void SetText(Core::Device& device, const std::string& name, const std::string& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

} // namespace DrivePlacement
} // namespace Operations
