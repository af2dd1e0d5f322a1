/*
 * Binds the shared SCSI pass-through body to the read variant. The constructor, GetName and
 * GetKind take their values from one operation table row, and visit hands over the operation
 * itself so that the shared code can look up its arguments.
 */
#include "operations/config/passthrough/read_scsi_command.h"

#include "core/constants/attribute_values.h"
#include "operations/config/passthrough/scsi_passthrough.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadSCSICommand;
}

} // namespace

namespace Operations {

ReadSCSICommand::ReadSCSICommand() : Core::DeviceOperation(Row().passMask) {}

ReadSCSICommand::~ReadSCSICommand() = default;

std::string ReadSCSICommand::GetName() const {
    return Row().name;
}

int32_t ReadSCSICommand::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadSCSICommand::visit(Core::Device& device) {
    return PassThrough::PerformScsiPassThrough(*this, device, PassThrough::ScsiVariant::Read);
}

Common::shared_ptr<Core::Filter> ReadSCSICommand::pFilterImpl() {
    return PassThrough::MakeScsiPassThroughFilter();
}

} // namespace Operations
