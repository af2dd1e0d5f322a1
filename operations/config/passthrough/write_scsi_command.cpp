/*
 * Runs the shared SCSI pass-through body as the write variant, which sets no cache flags and sends
 * no REQUEST SENSE afterwards. One operation table row supplies the pass mask, name and kind, and
 * availability is judged by the same filter as for the read operation.
 */
#include "operations/config/passthrough/write_scsi_command.h"

#include "core/constants/attribute_values.h"
#include "operations/config/passthrough/scsi_passthrough.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteSCSICommand;
}

} // namespace

namespace Operations {

WriteSCSICommand::WriteSCSICommand() : Core::DeviceOperation(Row().passMask) {}

WriteSCSICommand::~WriteSCSICommand() = default;

std::string WriteSCSICommand::GetName() const {
    return Row().name;
}

int32_t WriteSCSICommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteSCSICommand::visit(Core::Device& device) {
    return PassThrough::PerformScsiPassThrough(*this, device, PassThrough::ScsiVariant::Write);
}

Common::shared_ptr<Core::Filter> WriteSCSICommand::pFilterImpl() {
    return PassThrough::MakeScsiPassThroughFilter();
}

} // namespace Operations
