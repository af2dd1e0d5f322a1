// SendATACommand (OPERATION_SEND_ATA_COMMAND, a read operation): sends a
// client's register-level ATA command to a drive through its ATA transport.
//
// Arguments (raw pointers the client owns, never freed here):
//   ATTR_NAME_ATA_REQUEST  Interface::SysMod::ATARequest*: the 80-byte
//                          request, copied into a command of our own; wins
//                          over a command argument
//   ATTR_NAME_ATA_COMMAND  Interface::SysMod::ATACommand* (any subclass)
// A request goes out with time-out 0 whatever the client wrote (the direct
// ATA path sends 0 as one second); after a successful send the whole request,
// outputs included, is copied back over the client's, after a failed one the
// client's request is left untouched.
//
// Result: ATTR_NAME_STATUS SUCCESS or FAILURE by the send alone (no status
// rules) and ATTR_NAME_ATA_RESULT_REGISTERS, the eleven returned registers
// as "XX XX ... XX", for every command sent. No argument:
// ATTR_VALUE_STATUS_ARGUMENT_MISSING naming ATTR_NAME_ATA_COMMAND; an
// argument holding no pointer of its type: ATTR_VALUE_STATUS_ARGUMENT_INVALID
// naming it. A device without the ATA transport: ATTR_VALUE_STATUS_NOT_SUPPORTED.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class SendATACommand : public Core::DeviceOperation {
public:
    SendATACommand();
    ~SendATACommand() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
    // SendATACommandFilter, tests in order, the first refusal stands:
    // no ATA transport (NOT_AN_ATA_DEVICE); a type other than the physical
    // drive types (NOT_APPLICABLE); an ATTR_NAME_INTERFACE other than SATA or
    // SATA SSD (NOT_APPLICABLE). No comment.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
