// WriteAllowedControllerDiscovery (OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY):
// replaces the process-wide allowed-controller setting (sysmod/identification/allowed_controllers.h)
// from its arguments, on the root. The mask type is the text of the first
// ATTR_NAME_MASK_TYPE entry whatever its tag (empty when there is none) and is
// stored as given; the names are the ATTR_NAME_CONTROLLER_NAME entries with
// tag ACTION_ARGUMENT, in list order, duplicates stored once. Always succeeds;
// the new setting takes effect at the next re-enumeration. Always available.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteAllowedControllerDiscovery : public Schema::VisitorModRoot,
                                        public Core::DeviceOperation,
                                        public Core::CapabilityPublisher {
public:
    WriteAllowedControllerDiscovery();
    ~WriteAllowedControllerDiscovery() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& device) override;

    // The mask-type class (DISABLED the default, current unless the mask type
    // is ENABLED), then the controller-name class: one instance per entry of
    // the subsystem-id map in key order (current when allowed), then one per
    // static identification row in table order (never current).
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
