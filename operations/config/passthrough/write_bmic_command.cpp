/*
 * Sends a client's ready controller command or raw controller request and records the ending
 * through ExecuteAndRecordCommand. visit tests the transport first and prefers the ready command;
 * a raw request must pass the sense buffer test before a PrivateBMICCommand wraps it. That wrapper
 * replaces the send and both byte order steps, so the client's bytes go out as written.
 */
#include "operations/config/passthrough/write_bmic_command.h"

#include "bmic/bmic_command.h"
#include "bmic/record_command.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/config/passthrough/passthrough_arguments.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteBMICCommand;
}

// The send reads sense bytes 2, 12 and 13.
constexpr Platform::DWORD kMinimumSenseLength = 14;

// A client's raw request sent as a command: the request is copied in at each
// send, after the send step has set its own time-out and sense buffer.
class PrivateBMICCommand : public BmicCommand {
public:
    explicit PrivateBMICCommand(const Interface::SysMod::TransportRequest* clientRequest)
        : clientRequest_(clientRequest) {}
    ~PrivateBMICCommand() override = default;

    // Does nothing, so the client must already have put multi-byte fields in the order the
    // controller expects.
    void ConvertRequestByteOrder() override {}
    // A copy made only in the constructor would have its time-out and sense buffer overwritten by
    // the earlier send step.
    bool Send(BMICDevice& device) override {
        *GetRequest() = *clientRequest_;
        return device.Execute(*this);
    }
    // The reply is left in the byte order in which it arrived; any conversion is up to the client.
    void ConvertReplyByteOrder() override {}

private:
    const Interface::SysMod::TransportRequest* clientRequest_;
};

} // namespace

namespace Operations {

WriteBMICCommand::WriteBMICCommand() : Core::DeviceOperation(Row().passMask) {}

WriteBMICCommand::~WriteBMICCommand() = default;

std::string WriteBMICCommand::GetName() const {
    return Row().name;
}

int32_t WriteBMICCommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    BMICDevice* transport = dynamic_cast<BMICDevice*>(&device);
    if (transport == nullptr) {
        // Nothing can be sent: never a success.
        return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
    }
    if (HasArgument(ATTR_NAME_BMIC_COMMAND)) {
        BmicCommand* command =
            PassThrough::PointerArgument<BmicCommand>(*this, ATTR_NAME_BMIC_COMMAND);
        // A null pointer falls through to the error at the end of the method. A raw request given
        // alongside it is not tried, because its branch depends on the command argument being
        // absent.
        if (command != nullptr) {
            ExecuteAndRecordCommand(*command, *transport, result);
            return result;
        }
    } else if (HasArgument(ATTR_NAME_BMIC_REQUEST)) {
        const Interface::SysMod::TransportRequest* request =
            PassThrough::PointerArgument<Interface::SysMod::TransportRequest>(
                *this, ATTR_NAME_BMIC_REQUEST);
        // The tests stop at the first that holds, so the sense fields are read only through a
        // non-null request. A length of 13 is refused because byte 13 is the fourteenth byte; 14
        // passes.
        if (request == nullptr || request->sense == nullptr ||
            request->senseLength < kMinimumSenseLength) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BMIC_REQUEST, result);
            return result;
        }
        PrivateBMICCommand command(request);
        ExecuteAndRecordCommand(command, *transport, result);
        return result;
    }
    ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BMIC_COMMAND, result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteBMICCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new PassThrough::InterfaceFilter<BMICDevice>(
        ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_BMIC_DEVICE));
}

} // namespace Operations
