// Operations::ReadArrayControllerInfo: the read of an array controller's
// identity, firmware family, state, modes, features and cache (top-down
// pass) and of its drive counts (bottom-up pass, array mode only).
//
// The frame sends the identify and feature-page senses in both passes; in
// the top-down pass it sets the status, family, OEM id, adapter type and
// the frame's own states, hands the replies to the readers and workers in a
// fixed order, and records only the five last senses (subsystem, cache,
// parameters, surface, MNP) into its result, each only while the result is
// still a success. A failed identify in the top-down pass is recorded too
// and ends the read like an unknown family, so the controller's state
// becomes ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <string>

namespace Operations {

class ReadArrayControllerInfo : public Schema::VisitorArrayController,
                                public Core::CapabilityPublisher,
                                public Core::DeviceOperation {
public:
    ReadArrayControllerInfo();
    ~ReadArrayControllerInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;

    // The RAID levels and stripe sizes the controller offers (defined with
    // the capability builder, capability/raid_capability.cpp).
    Common::shared_ptr<Core::Capability> CreateCapability(Common::shared_ptr<Core::Device> device) override;
};

// Membership of the controller-name sets of the read (controller_name_sets.def).
enum class ControllerNameSet { BROVANT_HBA, PRAVEL_HBA, FIRMWARE_UPGRADE, ENCRYPTION_LOCKOUT };
bool IsInControllerNameSet(ControllerNameSet set, const std::string& name);

} // namespace Operations
