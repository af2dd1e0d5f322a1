/*
 * Finds out whether an array controller is the first boot controller and stores the answer as a
 * true or false attribute. The filter settles whether the question makes sense for a device: its
 * type, the presence of a boot order table and a known location. The visit then reads slot and
 * subsystem ID without repeating those checks, so it relies on them having been made.
 */
#include "operations/controllers/read_array_controller_bootable_status.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/array_controller.h"
#include "schema/operation_table.h"
#include "sysmod/discovery/storage_adapters.h"

namespace {

// The pass mask, name and kind all come from this one table row.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadArrayControllerBootableStatus;
}

} // namespace

std::uint8_t BootSlotNumber(const std::string& slotText, const std::string& firmwareFamily) {
    std::string slot = slotText;
    // For this family the last character is dropped before parsing, so "31" becomes slot 3. A
    // single character is kept, so that the text does not end up empty.
    if (firmwareFamily == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA && slot.size() > 1) {
        slot.erase(slot.size() - 1);
    }
    return Common::ParseDecimalUInt8(slot);
}

// The location needs both a slot and a subsystem ID. A slot marked unknown, or the presence of a
// cabinet attribute, rules the controller out.
bool IsBootLocationKnown(Core::AttributeSource& controller) {
    return controller.HasAttribute(ATTR_NAME_SLOT) && controller.HasAttribute(ATTR_NAME_SUBSYSTEM_ID) &&
           !controller.AttributeEquals(ATTR_NAME_SLOT, ATTR_VALUE_SLOT_UNKNOWN) &&
           !controller.HasAttribute(ATTR_NAME_CABINET);
}

namespace Operations {

ReadArrayControllerBootableStatus::ReadArrayControllerBootableStatus()
    : Core::DeviceOperation(Row().passMask) {}

ReadArrayControllerBootableStatus::~ReadArrayControllerBootableStatus() = default;

std::string ReadArrayControllerBootableStatus::GetName() const {
    return Row().name;
}

int32_t ReadArrayControllerBootableStatus::GetKind() const {
    return Row().kind;
}

// The local class has the same name as the operation and hides it inside this function, so the new
// expression below creates the filter, not another operation.
Common::shared_ptr<Core::Filter> ReadArrayControllerBootableStatus::pFilterImpl() {
    class ReadArrayControllerBootableStatus : public Core::Filter {
    public:
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            // The null test comes first because the attribute check dereferences the device.
            if (!device || !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
                return verdict;
            }
            // Checked before the location, so on a system without the table an array controller
            // gets this reason even if its slot is unknown too.
            if (!Interface::SysMod::Discovery::IsBootOrderTableAvailable()) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED);
                return verdict;
            }
            if (!IsBootLocationKnown(*device)) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerBootableStatus());
}

Core::OperationReturn ReadArrayControllerBootableStatus::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    std::string slot = controller.GetAttributeText(ATTR_NAME_SLOT);
    // The ID is parsed as signed and then converted, so a negative text keeps its bit pattern: -1
    // becomes 4294967295.
    std::uint32_t subsystemId = static_cast<std::uint32_t>(
        Common::ParseSignedInt(controller.GetAttributeText(ATTR_NAME_SUBSYSTEM_ID)));
    std::uint8_t slotNumber =
        BootSlotNumber(slot, controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY));
    // Not being first is an ordinary answer: the attribute is set to false and the operation still
    // returns success.
    bool first = Interface::SysMod::Discovery::IsFirstBootController(slotNumber, subsystemId);
    controller.SetAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_IS_BOOT_CONTROLLER,
        first ? ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE : ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE));
    return result;
}

} // namespace Operations
