// WriteBusRescanType (OPERATION_WRITE_BUS_RESCAN_TYPE): sets the process-wide
// bus-rescan flags (AllowBusScans, AllowDiscoveryBusScans; sysmod/identification/capability_flags.h)
// from ATTR_NAME_BUS_RESCAN_TYPE, on the root:
//   ALL_ENABLED 1 1, ALL_DISABLED 0 0, DISCOVERY_DISABLED 1 0.
// A missing argument answers ATTR_VALUE_STATUS_ARGUMENT_MISSING, any other
// text ATTR_VALUE_STATUS_ARGUMENT_INVALID (compared exactly), the flags kept.
// Except for a missing argument the debug log gets "Rescan flags updated. ..."
// with the flags as they then are. Always available.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteBusRescanType : public Schema::VisitorModRoot,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    WriteBusRescanType();
    ~WriteBusRescanType() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& device) override;

    // One class, ATTR_NAME_BUS_RESCAN_TYPE: ALL_DISABLED, ALL_ENABLED (the
    // default), DISCOVERY_DISABLED, the one matching the flags marked current.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
