// AssociationArrayControllerPhysicalDrive: Links the controller
// (ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE, one way) to its unassigned physical drives. Filter:
// FilterControllerStatusNoEncryptionLockoutCheck: only below an OK controller. Always answers
// success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationArrayControllerPhysicalDrive : public Core::DeviceAssociationOperation {
public:
    AssociationArrayControllerPhysicalDrive();
    ~AssociationArrayControllerPhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
