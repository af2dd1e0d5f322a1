// Host bus adapter discovery: puts the machine's plain adapters (CSMI host
// bus adapters, NVMe devices, then other storage ports, each list in the OS
// layer's order) under the root as Schema::HostBusAdapter devices. It sends
// no command; everything comes from the adapter's node address and two small
// tables keyed by the decimal PCI subsystem id. An adapter is published only
// when its PCI location (field 15) has exactly ten characters. The result is
// always ATTR_VALUE_STATUS_SUCCESS.
#pragma once

#include "core/operations/device_operation.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"

#include <string>

namespace Schema {
class HostBusAdapter;
}

namespace Operations {

// Core::DeviceOperation brings Core::DevicePublisher.
class DiscoverHostBusAdapter : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    DiscoverHostBusAdapter();
    ~DiscoverHostBusAdapter() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ModRoot& root) override;
};

} // namespace Operations

// Sets the adapter's attributes from its node address (empty texts are not
// set) and answers whether it is to be published.
bool DescribeHostBusAdapter(Operations::DiscoverHostBusAdapter& operation,
                            Schema::HostBusAdapter& adapter, const std::string& nodeAddress);

// The model-name row of the adapter's ATTR_NAME_SUBSYSTEM_ID, else
// "Host Bus Adapter".
std::string LookupHostBusAdapterModel(Schema::HostBusAdapter& adapter);

// Sets ATTR_NAME_HBA_NAME when the adapter's ATTR_NAME_SUBSYSTEM_ID has a
// code-name row.
void SetHostBusAdapterCodeName(Schema::HostBusAdapter& adapter);
