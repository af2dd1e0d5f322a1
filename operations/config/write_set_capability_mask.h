// WriteSetCapabilityMask (OPERATION_WRITE_SET_CAPABILITY_MASK): sets the
// sixteen process-wide capability-mask switches (sysmod/identification/capability_flags.h)
// from its argument entries, on the root. Entries apply one after another: a
// tag other than ACTION_ARGUMENT or a name that is no switch ends the perform
// with ATTR_VALUE_STATUS_FAILURE, the earlier entries staying applied; a value
// that is neither the switch's on nor its off value is ignored.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteSetCapabilityMask : public Schema::VisitorModRoot,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    WriteSetCapabilityMask();
    ~WriteSetCapabilityMask() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& device) override;

    // One class per switch, in switch order: on value first, default per the
    // switch, current per its state. The same for every device.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    // WriteSetCapabilityMaskFilter: always available.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
