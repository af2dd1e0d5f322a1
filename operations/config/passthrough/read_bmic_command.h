// ReadBMICCommand (OPERATION_READ_BMIC_COMMAND, a write operation despite its
// name): sends a client's ready controller command (ATTR_NAME_BMIC_COMMAND,
// a BmicCommand*) through the device's controller transport and records how
// it ended (ExecuteAndRecordCommand): on failure the low-level status, or the
// five SCSI values and the status of the command-status rules.
//
// No argument: ATTR_VALUE_STATUS_ARGUMENT_MISSING; an argument holding no
// command pointer: ATTR_VALUE_STATUS_ARGUMENT_INVALID. A device without the
// controller transport fails the perform (ATTR_VALUE_STATUS_FAILURE) with
// nothing sent; the filter offers the operation only on such devices.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadBMICCommand : public Core::DeviceOperation {
public:
    ReadBMICCommand();
    ~ReadBMICCommand() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
    // ReadBMICCommandFilter: ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE
    // for a device without the controller transport.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
