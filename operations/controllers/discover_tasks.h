// Task discovery: one Schema::Tasks "SurfaceScan" below an array
// controller, with its type and, when the surface-status command (0x70)
// succeeds, RUNNING (wSurfaceDelay not 0) or STOPPED. Registered disabled.
//
// A fresh task is detached (key "xxx") when its identity is asked, so it
// matches no earlier task: every run adds a further child.
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverTasks : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverTasks();
    ~DiscoverTasks() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    // Always ATTR_VALUE_STATUS_SUCCESS.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

// Available for any device, without reasons.
class DiscoverTasksFilter : public Core::NullFilter {};

} // namespace Operations
