/*
 * Describes the association between an array and physical drives through one row of the operation
 * table. The base class is given the physical drive type, and visit leaves the device alone and
 * answers failure.
 */
#include "operations/arrays/association_array_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

// Name and kind both come from here.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationArrayPhysicalDrive;
}

} // namespace

namespace Operations {

AssociationArrayPhysicalDrive::AssociationArrayPhysicalDrive()
    : Core::DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayPhysicalDrive::~AssociationArrayPhysicalDrive() = default;

std::string AssociationArrayPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t AssociationArrayPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationArrayPhysicalDrive::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
