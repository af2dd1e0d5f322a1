/*
 * Sends one command to an array controller and returns its recorded outcome; no image or other
 * argument is involved. Availability is settled separately by the filter, which applies the shared
 * controller-status check first and then looks at recovery ROM support.
 */
#include "operations/flash/controller/write_toggle_active_rom_image.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/filter_return.h"
#include "operations/flash/filter_controller_status.h"
#include "schema/array_controller.h"

namespace {

constexpr int32_t kFlashPassMask = 7;

class WriteToggleActiveRomImageFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        FilterControllerStatus status;
        Core::FilterReturn verdict = Core::Filter::Apply(status, device);
        // Only the explicit FALSE value refuses the operation; a controller reporting any other
        // value passes this test. Requiring verdict.available first keeps the reason set by the
        // status check from being replaced by this one.
        if (verdict.available && device->AttributeEquals(ATTR_NAME_RECOVERY_ROM_SUPPORTED,
                                                         ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED);
        }
        return verdict;
    }
};

} // namespace

namespace Operations {

WriteToggleActiveRomImage::WriteToggleActiveRomImage() : Core::DeviceOperation(kFlashPassMask) {}

WriteToggleActiveRomImage::~WriteToggleActiveRomImage() = default;

std::string WriteToggleActiveRomImage::GetName() const {
    return OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE;
}

int32_t WriteToggleActiveRomImage::GetKind() const { return Core::DeviceOperation::KIND_WRITE; }

Core::OperationReturn WriteToggleActiveRomImage::visit(Schema::ArrayController& device) {
    // Starts as success because the send below records into this same object, and visit returns it
    // without looking at the send's own return value. A failure therefore reaches the caller
    // solely through what is recorded here.
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // No data; the block's length field carries the 512-byte buffer size.
    NoTransferControllerCommand<ToggleActiveRomTrait> toggle(0, 0, ToggleActiveRomTrait::Size);
    ExecuteAndRecordCommand(toggle, device, result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteToggleActiveRomImage::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteToggleActiveRomImageFilter());
}

} // namespace Operations
