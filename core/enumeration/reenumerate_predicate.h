// Core::Device::ReenumeratePredicate: decides, per device and operation, what
// a re-enumeration does in each of its passes. The base answers for a full
// re-enumeration (everything performed, every child visited, write
// operations registered at once); Refresh, Reset and other callers derive
// narrower predicates.
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {

class Device::ReenumeratePredicate {
public:
    virtual ~ReenumeratePredicate() = default;

    // Association pass: perform this association operation on the device.
    virtual bool AllowAssociation(Common::shared_ptr<Device> device, const std::string& name);
    // Top-down pass: perform this discover operation.
    virtual bool AllowDiscover(Common::shared_ptr<Device> device, const std::string& name);
    // Top-down and bottom-up passes: perform this read operation.
    virtual bool AllowRead(Common::shared_ptr<Device> device, const std::string& name);
    // Every pass: go on to the device's children. The flag is false in the
    // association-clearing pre-pass, true otherwise.
    virtual bool AllowDescend(Common::shared_ptr<Device> device, bool pass);
    // Write pass: leave the write registration pending (done on first use).
    virtual bool DeferWriteRegistration();
    // Write registration: register this write operation.
    virtual bool AllowWrite(Common::shared_ptr<Device> device, const std::string& name);
    // Top-down pass: mark the device's children deleted before its
    // operations run, so that children not found again are removed.
    virtual bool AllowRediscovery(Common::shared_ptr<Device> device);
};

} // namespace Core
