/*
 * Links a parity group to the physical drives that a membership predicate accepts. The visit
 * passes a predicate list and the search root derived from the group to AssociateFound, and
 * answers success whatever was found.
 */
#include "operations/arrays/associations/association_parity_group_physical_drive.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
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

Core::OperationReturn AssociationParityGroupPhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    // The links carry the same data drive association name that an array uses for its data drives.
    DataDriveParityGroupPredicate member(ASSOCIATION_DATA_DRIVE, 2);
    PredicateList predicates;
    // The list takes the local's address, so the predicate has to outlive the call below.
    predicates.PushBack(&member);
    AssociateFound(source, predicates, AssociationSearchRoot(source));
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
