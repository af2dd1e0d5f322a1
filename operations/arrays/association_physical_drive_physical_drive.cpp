/*
 * Describes the association of physical drives with other physical drives. Its name and kind are
 * read from one operation table row, the constructor hands the base class the physical drive type,
 * and visit answers failure without reading the device.
 */
#include "operations/arrays/association_physical_drive_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationPhysicalDrivePhysicalDrive;
}

} // namespace

namespace Operations {

AssociationPhysicalDrivePhysicalDrive::AssociationPhysicalDrivePhysicalDrive()
    : Core::DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationPhysicalDrivePhysicalDrive::~AssociationPhysicalDrivePhysicalDrive() = default;

std::string AssociationPhysicalDrivePhysicalDrive::GetName() const {
    return Row().name;
}

int32_t AssociationPhysicalDrivePhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
