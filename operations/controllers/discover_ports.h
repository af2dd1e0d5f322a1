// Port discovery: one Schema::Port below an array controller for each
// internal and each external connector it reports in its subsystem
// information, with name, location, SAS address and, as far as the
// controller offers them, link-rate limit, port modes and managed cable.
//
// Each port group holds at most 8 entries: counts above 8 are taken as 8,
// and the externals are numbered after the internal ports published (the
// internal count as taken). A connection number of 16 or more has no
// pending-mode entry: its pending mode is unknown (mode byte 3).
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverPorts : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverPorts();
    ~DiscoverPorts() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

// Available for any device, without reasons.
class DiscoverPortsFilter : public Core::NullFilter {};

} // namespace Operations
