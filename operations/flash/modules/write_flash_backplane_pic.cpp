/*
 * Writes a caller-supplied image to the PIC on a storage enclosure's backplane through the array
 * controller that owns the enclosure. The filter decides from one attribute whether the operation
 * is offered, and CreateCapability describes the two image arguments that visit later requires.
 * visit checks those arguments, turns the box index into the command parameter and passes one
 * result object through both helpers, so a refusal or a failed command reaches the caller in it.
 */
#include "operations/flash/modules/write_flash_backplane_pic.h"

#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_queries.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "operations/flash/flash_capability_classes.h"
#include "operations/flash/modules/pass_through_image.h"
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr Platform::DWORD kBackplaneSelector = 0x20000; // block byte 3 = 2

} // namespace

namespace Operations {

WriteFlashBackplanePIC::WriteFlashBackplanePIC() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashBackplanePIC::~WriteFlashBackplanePIC() = default;

std::string WriteFlashBackplanePIC::GetName() const {
    return OPERATION_WRITE_FLASH_BACKPLANE_PIC;
}

int32_t WriteFlashBackplanePIC::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashBackplanePIC::visit(Schema::StorageEnclosure& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // Comes before anything else because SendPassThroughImage requires both image arguments to be
    // present; when this answers false the refusal is already in the result.
    if (!ReportMissingImage(*this, result)) {
        return result;
    }
    uint8_t box = 0;
    Common::ParseUInt8(device.GetAttributeText(ATTR_NAME_BOX_INDEX), box);
    // The cast gives null both when no owner is found and when the owner is not an
    // ArrayController, so the one test below covers both.
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(
        FindOwningArrayController(device.GetSharedThis()).get());
    if (controller == nullptr) {
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    // Box 3 gives 0x03000000 | 0x20000 = 0x03020000. The box is widened before the shift because a
    // uint8_t would be promoted to int, and a box of 128 or more would then reach the sign bit.
    SendPassThroughImage<FlashPelinBackplaneTrait>(
        *this, *controller, (static_cast<Platform::DWORD>(box) << 24) | kBackplaneSelector, 0,
        result);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashBackplanePIC::CreateCapability(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    for (const char* name : {ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE}) {
        Common::shared_ptr<Core::Capability> argument = FlashNumericClass(name);
        AddFlashInstance(*argument, Core::AttributeValue(""), false);
        Core::CapabilityPublisher::PublishCapability(*root, argument);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashBackplanePIC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashBackplanePICFilter());
}

} // namespace Operations

Core::FilterReturn WriteFlashBackplanePICFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    if (!device->AttributeEquals(ATTR_NAME_BACKPLANE_PIC_PRESENT,
                                 ATTR_VALUE_BACKPLANE_PIC_PRESENT_TRUE)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_APPLICABLE);
        SetUnavailableComment(
            verdict, "The operation is only supported for when the backplane has PIC present.");
    }
    return verdict;
}
