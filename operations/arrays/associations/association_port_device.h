// AssociationPortDevice: Links a port and the physical drives attached to it
// (ASSOCIATION_PORT_DEVICE, both ways). Always answers success; a second run adds nothing.
#pragma once

#include "core/operations/association_operation.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class AssociationPortDevice : public Core::DeviceAssociationOperation {
public:
    AssociationPortDevice();
    ~AssociationPortDevice() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
