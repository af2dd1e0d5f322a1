/*
 * Gives the association between an array controller and physical drives its name, kind and answer.
 * The constructor passes the physical drive type to the base class, and visit answers failure for
 * every device without looking at it.
 */
#include "operations/arrays/association_array_controller_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

// GetName and GetKind share this row.
const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationArrayControllerPhysicalDrive;
}

} // namespace

namespace Operations {

AssociationArrayControllerPhysicalDrive::AssociationArrayControllerPhysicalDrive()
    : Core::DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationArrayControllerPhysicalDrive::~AssociationArrayControllerPhysicalDrive() = default;

std::string AssociationArrayControllerPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t AssociationArrayControllerPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationArrayControllerPhysicalDrive::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
