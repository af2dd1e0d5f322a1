#include "operations/flash/controller/write_soft_reset_array_controller.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "schema/array_controller.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"

namespace {

constexpr int32_t kFlashPassMask = 7;

// Whether the controller's device opens now, as the send will open it.
bool ControllerDeviceOpens(const std::string& nodeAddress) {
    Interface::SysMod::NodeAddressFields fields;
    Interface::SysMod::SplitNodeAddress(nodeAddress, fields);
    Interface::SysMod::NodeHandle node = Interface::SysMod::OpenNode(fields, false);
    const bool opened = Interface::SysMod::IsNodeOpen(node);
    Interface::SysMod::CloseNode(node);
    return opened;
}

// A failed send whose request reached the driver and then failed with an OS
// error (not one of the library's own refusal codes).
bool FailedAfterReachingDriver(const BmicCommand& command, bool deviceOpened) {
    const Platform::DWORD status = command.GetLowLevelStatus();
    return deviceOpened && status != 0 &&
           status != Interface::SysMod::LOW_LEVEL_STATUS_DRIVER_REFUSED &&
           status != Interface::SysMod::LOW_LEVEL_STATUS_REQUEST_REFUSED;
}

} // namespace

namespace Operations {

WriteSoftResetArrayController::WriteSoftResetArrayController()
    : Core::DeviceOperation(kFlashPassMask) {}

WriteSoftResetArrayController::~WriteSoftResetArrayController() = default;

std::string WriteSoftResetArrayController::GetName() const {
    return OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER;
}

int32_t WriteSoftResetArrayController::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteSoftResetArrayController::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    const bool deviceOpened = ControllerDeviceOpens(device.GetNodeAddress());
    // No data; the block's length field carries the 512-byte buffer size.
    NoTransferControllerCommand<SoftResetControllerTrait> reset(0, 0,
                                                                SoftResetControllerTrait::Size);
    Core::OperationReturn recorded(ATTR_VALUE_STATUS_SUCCESS);
    if (ExecuteAndRecordCommand(reset, device, recorded) ||
        FailedAfterReachingDriver(reset, deviceOpened)) {
        return result;
    }
    return recorded;
}

} // namespace Operations
