// AssociationPhysicalDrivePhysicalDrive: Links an active spare and the data drive it stands in for
// (ASSOCIATION_ACTIVE_SPARE, both ways). Filter: AssociationPhysicalDrivePhysicalDriveFilter:
// spares of controllers with logical drives only. Always answers success; a second run adds
// nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationPhysicalDrivePhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationPhysicalDrivePhysicalDrive();
    ~AssociationPhysicalDrivePhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
