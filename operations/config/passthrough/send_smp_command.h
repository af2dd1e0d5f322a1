// SendSMPCommand (OPERATION_SEND_SMP_COMMAND, a read operation): sends a
// client's SAS SMP request to an expander through the expander's SCSI
// transport (only expanders reached through a protocol-2 adapter carry SMP).
//
// Arguments (raw pointers the client owns, never freed here):
//   ATTR_NAME_SMP_REQUEST  Interface::SysMod::SMPRequest*: the 48-byte
//                          request, copied into a command of our own; wins
//                          over a command argument
//   ATTR_NAME_SMP_COMMAND  Interface::SysMod::SMPCommand* (any subclass)
// After a request's send, whatever its outcome, the response frame type,
// function, function result and response byte 3 are copied back into the
// client's request (the additional response bytes are already in the
// client's response buffer; the low-level status is not copied back).
//
// Result: ATTR_NAME_STATUS SUCCESS or FAILURE by the send alone. No
// argument: ATTR_VALUE_STATUS_ARGUMENT_MISSING naming ATTR_NAME_SMP_COMMAND;
// an argument holding no pointer of its type: ATTR_VALUE_STATUS_ARGUMENT_INVALID
// naming it. Devices other than expanders: PERFORM_NOT_REACHABLE.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class SendSMPCommand : public Schema::VisitorExpander, public Core::DeviceOperation {
public:
    SendSMPCommand();
    ~SendSMPCommand() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Expander& device) override;
    // SendSMPCommandFilter: available for a device with a SCSI transport
    // whose node is an expander of a protocol-2 adapter
    // (SCSIDevice::IsSISExpander); otherwise NOT_APPLICABLE, no comment.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
