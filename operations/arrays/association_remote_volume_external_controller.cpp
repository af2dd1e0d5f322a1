/*
 * Describes the association between a remote volume and an external controller. The name and kind
 * are looked up in one row of the operation table on each call, and visit answers failure whatever
 * device it is given, changing nothing on it.
 */
#include "operations/arrays/association_remote_volume_external_controller.h"

#include "core/constants/attribute_values.h"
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

Core::OperationReturn AssociationRemoteVolumeExternalController::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
