/*
 * Describes the association between a storage volume and devices. One operation table row supplies
 * both name and kind, and visit answers failure for any device, without reading or changing it.
 */
#include "operations/arrays/association_storage_volume_device.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationStorageVolumeDevice;
}

} // namespace

namespace Operations {

AssociationStorageVolumeDevice::AssociationStorageVolumeDevice()
    : Core::DeviceAssociationOperation("") {}

AssociationStorageVolumeDevice::~AssociationStorageVolumeDevice() = default;

std::string AssociationStorageVolumeDevice::GetName() const {
    return Row().name;
}

int32_t AssociationStorageVolumeDevice::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationStorageVolumeDevice::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
