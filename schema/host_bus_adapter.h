// Schema::HostBusAdapter: a plain adapter (CSMI host bus adapter, NVMe device
// or other storage port). Keyed "HBA:" + a text from its identifying
// attributes (the first rule that applies):
//   ATTR_NAME_DEVICE_NODE_NAME: zlib CRC-32 (initial 0) of it in "%u", then
//     ":" + ATTR_NAME_DEVICE_IDE_CHANNEL when present;
//   ATTR_NAME_WWN_PORT; the first value of the ATTR_NAME_SAS_ADDRESS list;
//   the PCI domain, bus and device texts present, each + "_", then the
//     function text when present;
//   ATTR_NAME_DEVICE_ID, else ATTR_NAME_SUBSYSTEM_ID, else
//     ATTR_NAME_MARKETING_NAME, else ":Fallthru:".
// Two adapters are the same device when their keys are equal (the other's
// key read first, then its own, one lock at a time): so adapters without any
// identifying attribute are one device.
#pragma once

#include "core/devices/device_composite.h"
#include "core/operations/device_operation_registry.h"
#include "foundation/cloneable.h"
#include "foundation/shared_ptr.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <string>

namespace Schema {

class HostBusAdapter
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>,
                                      HostBusAdapter>,
      public Interface::SysMod::ConcreteSCSIDevice,
      public DeviceOperationRegistry<HostBusAdapter> {
public:
    explicit HostBusAdapter(const std::string& nodeAddress);
    HostBusAdapter(const HostBusAdapter& other);
    ~HostBusAdapter() override;

    bool IsSameDevice(Common::shared_ptr<Core::Device> other) override;
    std::string GetKey() const override;
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) override;
};

} // namespace Schema
