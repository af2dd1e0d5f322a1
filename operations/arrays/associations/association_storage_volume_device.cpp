/*
 * Finds the devices behind an operating system volume by trying device types in an order set by
 * the controller's mode. One StorageVolumeLogicalDrivePredicate serves all searches, since it
 * picks its comparison from the candidate's type. The searches differ only in the type they ask
 * for.
 */
#include "operations/arrays/associations/association_storage_volume_device.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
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

Core::OperationReturn AssociationStorageVolumeDevice::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    Common::shared_ptr<Core::Device> controller = AssociationSearchRoot(source);
    StorageVolumeLogicalDrivePredicate backing(ASSOCIATION_STORAGE_VOLUME_DEVICE, 3);
    // Covers a volume without an owning controller too; the empty pointer is then passed on as the
    // search root.
    if (!controller ||
        !controller->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        AssociateMatching(source, backing, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
                          controller);
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    bool hba =
        controller->AttributeEquals(ATTR_NAME_HBA_MODE_ENABLED, ATTR_VALUE_HBA_MODE_ENABLED_TRUE);
    bool mixed = false;
    // When the mode attribute exists it overrides the older flag in both directions: a controller
    // with HBA mode enabled but another mode text ends with hba false.
    if (controller->HasAttribute(ATTR_NAME_CONTROLLER_MODE)) {
        const std::string mode = controller->GetAttributeText(ATTR_NAME_CONTROLLER_MODE);
        hba = mode == ATTR_VALUE_CONTROLLER_MODE_HBA;
        mixed = mode == ATTR_VALUE_CONTROLLER_MODE_MIXED;
    }
    uint32_t count = 0;
    // HBA mode searches physical drives only, mixed mode physical and then logical drives, and a
    // controller in neither mode logical drives only.
    if (hba || mixed) {
        count = AssociateMatching(source, backing, ATTR_VALUE_TYPE_PHYSICAL_DRIVE, controller);
    }
    if (!hba || mixed) {
        count = AssociateMatching(source, backing, ATTR_VALUE_TYPE_LOGICAL_DRIVE, controller);
    }
    if (count == 0) {
        AssociateMatching(source, backing, ATTR_VALUE_TYPE_REMOTE_VOLUME, controller);
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
