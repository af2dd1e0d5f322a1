// WriteCacheSettings (OPERATION_WRITE_CACHE_SETTINGS): the switchboard of the
// process-wide command cache (sysmod/cache/cache_switches.h).
//
// On the root: ATTR_NAME_COMMAND_CACHE (required) switches the cache, then
// ATTR_NAME_DEVICE_CACHE_DEFAULT (required when switching on) sets the flag
// newly seen paths start with; the default is applied after the switch, since
// switching off also clears it. On an array controller: ATTR_NAME_DEVICE_CACHE
// (required) switches caching of the controller's path, and when switching on
// ATTR_NAME_CLEAR_DEVICE_CACHE TRUE empties the path's stored responses. Any
// value other than the ENABLED (or TRUE) constant counts as the off choice. A
// missing required argument answers ATTR_VALUE_STATUS_ARGUMENT_MISSING naming
// it, nothing changed; any other device: success, nothing changed.
//
// The filter refuses, in order: a device that is neither root nor array
// controller (NOT_APPLICABLE); an array controller while the cache is off
// (COMMAND_CACHE_DISABLED) or before the cache has seen its path
// (DEVICE_NOT_YET_CACHED).
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteCacheSettings : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteCacheSettings();
    ~WriteCacheSettings() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    Core::OperationReturn visit(Core::Device& device) override;

    // Root: the cache switch, with the per-path default nested under its
    // ENABLED instance. Array controller: the path switch, with the clear
    // class nested under ENABLED only while the path holds stored responses.
    // Any other device: an empty description.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
