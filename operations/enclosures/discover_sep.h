// DiscoverSEP (OPERATION_DISCOVER_SEPS): not built yet. The class has its final construction
// (bases, name, kind, pass mask); it sends and publishes nothing, and every perform answers
// ATTR_VALUE_STATUS_FAILURE. Its filter is the base's.
#pragma once

#include "core/device.h"
#include "core/device_operation.h"
#include "foundation/shared_ptr.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverSEP : public Schema::VisitorArrayController,
                    public Schema::VisitorStorageEnclosure,
                    public Core::DeviceOperation {
public:
    DiscoverSEP();
    ~DiscoverSEP() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;

    // The component versions of the four enclosure families that report
    // them, read from the SEP itself; nothing sent for other models, and a
    // failed command ends the step silently. Needs ATTR_NAME_PRODUCT_ID.
    static void ReadSESComponentVersions(Common::shared_ptr<Core::Device> sep);
    // ATTR_NAME_MARKETING_NAME by the exact product id; "SEP" otherwise.
    static void SetSEPModelName(Common::shared_ptr<Core::Device> sep);
};

} // namespace Operations
