// DiscoverStorageEnclosure (OPERATION_DISCOVER_STORAGE_ENCLOSURES): not built yet. The class has
// its final construction (bases, name, kind, pass mask); it sends and publishes nothing, and every
// perform answers ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/device.h"
#include "core/device_operation.h"
#include "foundation/shared_ptr.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverStorageEnclosure : public Schema::VisitorArrayController,
                                 public Schema::VisitorHostBusAdapter,
                                 public Core::DeviceOperation {
public:
    DiscoverStorageEnclosure();
    ~DiscoverStorageEnclosure() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;

    // ATTR_NAME_MARKETING_NAME of a new enclosure, always set: the name of its
    // product id, else of its model key, else "Storage Enclosure".
    static void SetEnclosureModelName(Common::shared_ptr<Core::Device> enclosure);
};

} // namespace Operations
