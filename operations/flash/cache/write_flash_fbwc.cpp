/*
 * Hands a caller-supplied image to an array controller in a single pass-through command. visit
 * checks the image arguments first and sends only if they pass, with both steps writing to the
 * same result. The filter narrows the eligible controllers in stages: general status, firmware
 * family, cache support, then cache presence.
 */
#include "operations/flash/cache/write_flash_fbwc.h"

#include "bmic/command_traits.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/filter_return.h"
#include "operations/flash/filter_controller_status.h"
#include "operations/flash/flash_capability_classes.h"
#include "operations/flash/modules/pass_through_image.h"
#include "schema/array_controller.h"


namespace {
constexpr int32_t kFlashPassMask = 7;
}

namespace Operations {

WriteFlashFBWC::WriteFlashFBWC() : Core::DeviceOperation(kFlashPassMask) {}
WriteFlashFBWC::~WriteFlashFBWC() = default;

std::string WriteFlashFBWC::GetName() const {
    return OPERATION_WRITE_FLASH_FBWC;
}

int32_t WriteFlashFBWC::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteFlashFBWC::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // A true return lets the send go ahead. On false nothing is sent, and the result goes back as
    // the check left it.
    if (ReportMissingImage(*this, result)) {
        // The whole image in one command, parameter 0, byte 9 0.
        SendPassThroughImage<FlashFBWCTrait>(*this, device, 0, 0, result);
    }
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashFBWC::CreateCapability(Common::shared_ptr<Core::Device>) {
    // The device is not consulted, so the same file capability is offered for every controller.
    return FirmwareFileCapability();
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

} // namespace Operations

Core::FilterReturn WriteFlashFBWCFilter::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatus status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
    // The two inequalities are joined by "and", so a controller is refused here only when its
    // family is neither of the two. This test and the later ones also require verdict.available,
    // so the first reason found is the one reported and a later test cannot overwrite it.
    if (verdict.available &&
        !device->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                 ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO) &&
        !device->AttributeEquals(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY,
                                 ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED);
    }
    if (verdict.available && !device->AttributeEquals(ATTR_NAME_QUARVO_CACHE_SUPPORTED,
                                                      ATTR_VALUE_QUARVO_CACHE_SUPPORTED_TRUE)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED);
    }
    if (verdict.available && !device->AttributeEquals(ATTR_NAME_QUARVO_CACHE_INSTALLED,
                                                      ATTR_VALUE_QUARVO_CACHE_INSTALLED_TRUE)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED);
    }
    return verdict;
}
