// WriteDeviceBlink (OPERATION_WRITE_DEVICE_BLINK): not built yet. The class has its final
// construction (bases, name, kind, pass mask); it sends and publishes nothing, and every perform
// answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/capability.h"
#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteDeviceBlink : public Schema::VisitorArrayController,
                         public Schema::VisitorArray,
                         public Schema::VisitorDriveCage,
                         public Schema::VisitorLogicalDrive,
                         public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorStorageEnclosure,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    WriteDeviceBlink();
    ~WriteDeviceBlink() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::Array& device) override;
    Core::OperationReturn visit(Schema::DriveCage& device) override;
    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
};

} // namespace Operations
