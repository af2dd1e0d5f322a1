#include "operations/flash/cache/write_flash_fbwc.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/device.h"
#include "core/filter_return.h"
#include "foundation/conversions.h"
#include "operations/flash/filter_controller_status.h"
#include "schema/array_controller.h"

#include <cstring>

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
    if (!HasArgument(ATTR_NAME_BUFFER_ADDRESS)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_ADDRESS, result);
    }
    if (!HasArgument(ATTR_NAME_BUFFER_SIZE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUFFER_SIZE, result);
    }
    if (!result.IsSuccess()) {
        return result;
    }
    const int32_t signedSize = Common::ParseSignedInt(GetArgumentText(ATTR_NAME_BUFFER_SIZE));
    const int64_t address = Common::ParseInt64(GetArgumentText(ATTR_NAME_BUFFER_ADDRESS));
    // The image is read from the caller's memory: a negative size (about
    // 4 GiB once unsigned) or no address with a size would read what the
    // caller never gave.
    // The command block states the length in 16 bits.
    if (signedSize < 0 || signedSize > 0xFFFF) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_SIZE, result);
        return result;
    }
    if (signedSize != 0 && address == 0) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUFFER_ADDRESS, result);
        return result;
    }
    const uint32_t size = static_cast<uint32_t>(signedSize);
    // The whole image, copied from the caller's memory, in one command.
    typedef SetControllerCommand<FlashFBWCTrait> FlashCommand;
    FlashCommand::Buffer image(static_cast<std::uint64_t>(size));
    if (size != 0) {
        std::memcpy(image.Bytes(), reinterpret_cast<const void*>(static_cast<intptr_t>(address)),
                    size);
    }
    FlashCommand command(0, 0, image, size);
    ExecuteAndRecordCommand(command, device, result);
    return result;
}

Common::shared_ptr<Core::Capability>
WriteFlashFBWC::CreateCapability(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_FIRMWARE_FILE_NAME),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_FILE),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_OPEN)));
    Common::shared_ptr<Core::Capability> instance(
        new CapabilityInstance(Core::AttributeValue(""), true, false));
    Core::CapabilityPublisher::PublishCapability(*file, instance);
    Core::CapabilityPublisher::PublishCapability(*root, file);
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

} // namespace Operations

Core::FilterReturn WriteFlashFBWCFilter::apply(Common::shared_ptr<Core::Device> device) {
    FilterControllerStatus status;
    Core::FilterReturn verdict = Core::Filter::Apply(status, device);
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
