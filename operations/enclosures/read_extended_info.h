// ReadExtendedInfo (OPERATION_READ_EXTENDED_INFO): not built yet. The class has its final
// construction (bases, name, kind, pass mask); it sends and publishes nothing, and every perform
// answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadExtendedInfo : public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorNonTesselArrayPhysicalDrive,
                         public Core::DeviceOperation {
public:
    ReadExtendedInfo();
    ~ReadExtendedInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::NonTesselArrayPhysicalDrive& device) override;
};

} // namespace Operations
