// AssociationArrayPhysicalDrive: Links an array and the physical drives of its data, spare and
// transient data maps, both ways. Always answers success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationArrayPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationArrayPhysicalDrive();
    ~AssociationArrayPhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
