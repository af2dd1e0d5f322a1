// WriteStorageReenumerate (OPERATION_WRITE_REENUMERATE): not built yet. The class has its final
// construction (bases, name, kind, pass mask); it sends and publishes nothing, and every perform
// answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/capability.h"
#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteStorageReenumerate : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteStorageReenumerate();
    ~WriteStorageReenumerate() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;
};

} // namespace Operations
