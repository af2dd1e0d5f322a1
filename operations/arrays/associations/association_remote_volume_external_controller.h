// AssociationRemoteVolumeExternalController: Links a remote volume and the external controller of
// its box index, both ways. Always answers success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationRemoteVolumeExternalController : public Core::DeviceAssociationOperation {
public:
    AssociationRemoteVolumeExternalController();
    ~AssociationRemoteVolumeExternalController() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
