// DiscoverDriveCage (OPERATION_DISCOVER_DRIVE_CAGES): not built yet. The class has its final
// construction (bases, name, kind, pass mask); it sends and publishes nothing, and every perform
// answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverDriveCage : public Schema::VisitorStorageEnclosure, public Core::DeviceOperation {
public:
    DiscoverDriveCage();
    ~DiscoverDriveCage() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
};

} // namespace Operations
