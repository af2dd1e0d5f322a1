/*
 * Links a controller to the physical drives that a predicate accepts as unassigned. The visit
 * turns the device into a shared pointer, derives the search root from it and leaves the search
 * and linking to Associate; name and kind come from the operation table.
 */
#include "operations/arrays/associations/association_array_controller_physical_drive.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
#include "operations/controllers/filters/controller_filters.h"
#include "schema/operation_table.h"

namespace {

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

Common::shared_ptr<Core::Filter> AssociationArrayControllerPhysicalDrive::pFilterImpl() {
    // Each call makes a new filter, owned by the returned pointer.
    return Common::shared_ptr<Core::Filter>(new FilterControllerStatusNoEncryptionLockoutCheck());
}

Core::OperationReturn AssociationArrayControllerPhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    // The predicate is a local, so it lives only until this visit returns.
    ArrayControllerUnassignedDrivePredicate unassigned(ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE, 2);
    Associate(source, unassigned, AssociationSearchRoot(source));
    // Success is answered even if no drive matched, since nothing from Associate is checked.
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
