// ReadSCSICommand (OPERATION_READ_SCSI_COMMAND, a write operation whatever its
// name): a client's raw SCSI request or ready SCSI command sent through the
// device's SCSI transport; the read variant of operations/config/passthrough/scsi_passthrough.h.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadSCSICommand : public Core::DeviceOperation {
public:
    ReadSCSICommand();
    ~ReadSCSICommand() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
    // ReadSCSICommandFilter: ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_SCSI_DEVICE for a
    // device without SCSI transport.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
