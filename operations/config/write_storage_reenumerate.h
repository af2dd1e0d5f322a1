// WriteStorageReenumerate (OPERATION_WRITE_REENUMERATE): re-enumerates one
// array controller's part of the tree, in the mode ATTR_NAME_REENUMERATE_TYPE
// names (absent or any other text: DEFAULT):
//   DEFAULT   the whole subtree below the device;
//   LOGICAL   the controller's reads and its array discovery, its direct
//             children's reads and associations, arrays and logical drives
//             in full (LogicalReenumeratePredicate);
//   PHYSICAL  the controller alone (Core::Device::Refresh), then its storage
//             enclosures rediscovered and each re-enumerated in full; a
//             failed enclosure discovery skips the enclosures.
// Success when every result of the work is a success, else a result with
// ATTR_VALUE_STATUS_FAILURE alone. Offered only while the owning array
// controller's status is OK (WriteStorageReenumerateFilter).
//
// Device::Perform takes the process-wide re-enumeration lock before the
// controller's own lock for this operation (ReenumeratesInPerform), the order
// every re-enumeration takes them, so a perform and a re-enumeration on
// another thread cannot deadlock.
#pragma once

#include "core/attributes/capability.h"
#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

// The logical mode's gates: discovery only of arrays on a controller and of
// everything on arrays and logical drives; descent, write registration and
// rediscovery marks only into controllers, arrays and logical drives
// (rediscovery marks not on the controller).
class LogicalReenumeratePredicate : public Core::Device::ReenumeratePredicate {
public:
    bool AllowDiscover(Common::shared_ptr<Core::Device> device, const std::string& name) override;
    bool AllowDescend(Common::shared_ptr<Core::Device> device, bool pass) override;
    bool AllowWrite(Common::shared_ptr<Core::Device> device, const std::string& name) override;
    bool AllowRediscovery(Common::shared_ptr<Core::Device> device) override;
};

class WriteStorageReenumerate : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteStorageReenumerate();
    ~WriteStorageReenumerate() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;

    // ATTR_NAME_REENUMERATE_TYPE: DEFAULT (the default) always; LOGICAL and
    // PHYSICAL only for an array controller. None current.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
    bool ReenumeratesInPerform() const override { return true; }
};

} // namespace Operations
