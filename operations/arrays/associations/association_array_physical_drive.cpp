/*
 * Links an array to its physical drives in one search. The visit builds one predicate per drive
 * role, gathers them in a list and hands it to AssociateFound with the search root derived from
 * the array.
 */
#include "operations/arrays/associations/association_array_physical_drive.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
#include "schema/operation_table.h"

namespace {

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

Core::OperationReturn AssociationArrayPhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    DataDrivePredicate data(ASSOCIATION_DATA_DRIVE, 3);
    SpareDrivePredicate spare(ASSOCIATION_SPARE_DRIVE, 3);
    TransientDataDrivePredicate transient(ASSOCIATION_TRANSIENT_DATA_DRIVE, 3);
    PredicateList predicates;
    // The list is given the addresses of locals, so the predicates must stay in this scope, alive
    // until AssociateFound has returned.
    predicates.PushBack(&data);
    predicates.PushBack(&spare);
    predicates.PushBack(&transient);
    AssociateFound(source, predicates, AssociationSearchRoot(source));
    // An array whose search matches no drive is still a success.
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
