// AssociationStorageVolumeDevice: Links an OS storage volume and what backs it
// (ASSOCIATION_STORAGE_VOLUME_DEVICE, both ways): behind a host bus adapter its non-array drives;
// behind an array controller its physical drives (HBA or mixed mode) and its logical drives (not
// HBA, or mixed; this count replaces the first); remote volumes when that count is 0. Always
// answers success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationStorageVolumeDevice : public Core::DeviceAssociationOperation {
public:
    AssociationStorageVolumeDevice();
    ~AssociationStorageVolumeDevice() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
