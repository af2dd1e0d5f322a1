// AssociationParityGroupPhysicalDrive: Links a parity group to its member drives
// (ASSOCIATION_DATA_DRIVE, one way). Always answers success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationParityGroupPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationParityGroupPhysicalDrive();
    ~AssociationParityGroupPhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
