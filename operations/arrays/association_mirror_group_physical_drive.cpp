/*
 * Describes the association between a mirror group and physical drives: the operation table
 * supplies its name and kind, and the base class receives the physical drive type. Its visit does
 * not use the device and answers failure each time.
 */
#include "operations/arrays/association_mirror_group_physical_drive.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationMirrorGroupPhysicalDrive;
}

} // namespace

namespace Operations {

AssociationMirrorGroupPhysicalDrive::AssociationMirrorGroupPhysicalDrive()
    : Core::DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE) {}

AssociationMirrorGroupPhysicalDrive::~AssociationMirrorGroupPhysicalDrive() = default;

std::string AssociationMirrorGroupPhysicalDrive::GetName() const {
    return Row().name;
}

int32_t AssociationMirrorGroupPhysicalDrive::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationMirrorGroupPhysicalDrive::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
