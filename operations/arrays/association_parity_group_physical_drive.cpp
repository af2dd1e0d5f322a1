/*
 * Describes the association between a parity group and physical drives: name and kind come from a
 * single operation table row, and the base class receives the physical drive type. Its visit
 * ignores the device and answers failure each time.
 */
#include "operations/arrays/association_parity_group_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationParityGroupPhysicalDrive;
}

} // namespace

namespace Operations {

AssociationParityGroupPhysicalDrive::AssociationParityGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationParityGroupPhysicalDrive::~AssociationParityGroupPhysicalDrive() = default;

std::string AssociationParityGroupPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t AssociationParityGroupPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationParityGroupPhysicalDrive::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
