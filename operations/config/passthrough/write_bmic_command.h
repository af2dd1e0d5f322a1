// WriteBMICCommand (OPERATION_WRITE_BMIC_COMMAND): sends either a client's
// ready controller command (ATTR_NAME_BMIC_COMMAND, a BmicCommand*) or, when
// that argument is absent, a raw 64-byte controller request the client filled
// (ATTR_NAME_BMIC_REQUEST, an Interface::SysMod::TransportRequest*), and
// records how it ended as ReadBMICCommand does.
//
// The raw request is copied over the command's own request at every attempt,
// so the client's time-out, sense buffer and lengths are the ones used, each
// retry sends it again unchanged, and the transport's status fields land in
// the copy only. The client's sense buffer must hold at least 14 bytes (the
// send reads bytes 2, 12 and 13 of it, never past the length the transport
// leaves); a smaller one, like an argument holding no pointer, answers
// ATTR_VALUE_STATUS_ARGUMENT_INVALID naming the argument, nothing sent.
// Neither argument: ATTR_VALUE_STATUS_ARGUMENT_INVALID for
// ATTR_NAME_BMIC_COMMAND. A device without the controller transport fails
// (ATTR_VALUE_STATUS_FAILURE), nothing sent.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteBMICCommand : public Core::DeviceOperation {
public:
    WriteBMICCommand();
    ~WriteBMICCommand() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
    // WriteBMICCommandFilter: ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE
    // for a device without the controller transport.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
