// RequeryPhysicalDevice (OPERATION_REQUERY_PHYSICAL_DEVICE): not built yet. The class has its final
// construction (bases, name, kind, pass mask); it sends and publishes nothing, and every perform
// answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/capability.h"
#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class RequeryPhysicalDevice : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorExpander,
                              public Schema::VisitorPhysicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    RequeryPhysicalDevice();
    ~RequeryPhysicalDevice() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::Expander& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
};

} // namespace Operations
