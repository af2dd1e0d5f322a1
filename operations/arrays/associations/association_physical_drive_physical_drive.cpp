/*
 * Ties a spare drive to the data drive it currently replaces. The filter checks the owning
 * controller first and then the drive itself, and gives back a reason for the first requirement
 * that is not met. The visit puts an ActiveSparePredicate into a list and has AssociateFound
 * search from the owning controller; the predicate does the matching, by querying the controller's
 * logical drives. Name and kind both come from one row of the operation table.
 */
#include "operations/arrays/associations/association_physical_drive_physical_drive.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/conversions.h"
#include "operations/arrays/associations/association_predicates.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationPhysicalDrivePhysicalDrive;
}

// The tests form one else-if chain, so a device that fails several of them gets the first reason
// only. A spare drive below a configured controller gets the verdict back as it was constructed.
class AssociationPhysicalDrivePhysicalDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        Common::shared_ptr<Core::Device> controller =
            device ? FindOwningController(device) : Common::shared_ptr<Core::Device>();
        // This test has to stay first: a null device leaves the controller empty and ends here, so
        // the branches below can dereference device. A controller without the count attribute is
        // treated like one whose count is 0.
        if (!controller || !controller->HasAttribute(ATTR_NAME_LOGICAL_DRIVE_COUNT) ||
            Common::ParseSignedInt(controller->GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_COUNT)) ==
                0) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED);
        } else if (!device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            SetUnavailableComment(verdict, "Device is not a physical drive - ATTR_NAME_TYPE == "
                                           "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        } else if (!device->AttributeEquals(ATTR_NAME_DRIVE_TYPE, ATTR_VALUE_DRIVE_TYPE_SPARE)) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
            SetUnavailableComment(verdict, "Device is not a spare drive - ATTR_NAME_DRIVE_TYPE != "
                                           "ATTR_VALUE_DRIVE_TYPE_SPARE");
        }
        return verdict;
    }
};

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

Common::shared_ptr<Core::Filter> AssociationPhysicalDrivePhysicalDrive::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new AssociationPhysicalDrivePhysicalDriveFilter());
}

Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    // The list receives the address of this local, so the predicate must stay in scope until
    // AssociateFound has returned.
    ActiveSparePredicate active(ASSOCIATION_ACTIVE_SPARE, 3);
    PredicateList predicates;
    predicates.PushBack(&active);
    AssociateFound(source, predicates, AssociationSearchRoot(source));
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
