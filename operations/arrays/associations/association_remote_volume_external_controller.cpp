/*
 * Pairs a remote volume with an external array controller that carries the same box index. The
 * visit builds the predicate, which compares the index, and lets AssociateMatching offer it
 * candidates of the external controller type from the source's search root.
 */
#include "operations/arrays/associations/association_remote_volume_external_controller.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationRemoteVolumeExternalController;
}

} // namespace

namespace Operations {

AssociationRemoteVolumeExternalController::AssociationRemoteVolumeExternalController()
    : Core::DeviceAssociationOperation("") {}

AssociationRemoteVolumeExternalController::~AssociationRemoteVolumeExternalController() = default;

std::string AssociationRemoteVolumeExternalController::GetName() const {
    return Row().name;
}

int32_t AssociationRemoteVolumeExternalController::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationRemoteVolumeExternalController::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    // The predicate does not look at the candidate's type, only at the box index. The type given
    // to AssociateMatching is therefore what keeps other devices with that index from being
    // linked.
    RemoteVolumeExternalControllerPredicate box(ASSOCIATION_REMOTE_VOLUME_EXTERNAL_CONTROLLER, 3);
    AssociateMatching(source, box, ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER,
                      AssociationSearchRoot(source));
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
