// Schema::FailedArrayController: an array controller the OS lists but that
// cannot be used (its status tells why). No transport; identified and keyed
// ("FAC:" + identity text) by the identity text of discovery.
#pragma once

#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"
#include "schema/visitors.h"

#include <string>

namespace Schema {

class FailedArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      FailedArrayController>,
      public DeviceOperationRegistry<FailedArrayController> {
public:
    explicit FailedArrayController(const std::string& identity);
    FailedArrayController(const FailedArrayController& other);
    ~FailedArrayController() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;

    const std::string& GetIdentity() const { return identity; }

private:
    std::string identity;
};

} // namespace Schema
