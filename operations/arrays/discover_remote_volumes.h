// DiscoverRemoteVolumes (OPERATION_DISCOVER_REMOTE_VOLUMES): one remote volume
// per external logical device the controller presents to the OS (the OS
// layer's logical-device map of the controller), with its identifier and
// number when not empty and the index of the remote enclosure that holds it
// (byte 2 of its LUN address, as an unsigned 16-bit value). Its filter is
// always available; no command of its own; always success.
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverRemoteVolumes : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverRemoteVolumes();
    ~DiscoverRemoteVolumes() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    // DiscoverRemoteVolumeFilter.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
};

// Available for every device, without reasons.
class DiscoverRemoteVolumeFilter : public Core::NullFilter {};

} // namespace Operations
