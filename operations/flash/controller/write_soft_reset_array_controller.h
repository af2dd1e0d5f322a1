// WriteSoftResetArrayController (OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER):
// the controller performs a soft reset (controller command 0x40, no data).
// Takes no arguments; its filter is the null filter, so it is offered on
// every array controller, whatever its status.
//
// The result is success when the controller took the command, and also when
// the request reached the driver and only then failed with an OS error: a
// controller resetting may drop the request it is answering. A controller
// that refused the command, a request that never reached the driver (the
// controller's device does not open, the driver refused it) or one that
// reached no controller is recorded as any failed controller command is.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteSoftResetArrayController : public Schema::VisitorArrayController,
                                      public Core::DeviceOperation {
public:
    WriteSoftResetArrayController();
    ~WriteSoftResetArrayController() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
};

} // namespace Operations
