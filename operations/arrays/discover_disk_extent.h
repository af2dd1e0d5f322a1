// DiscoverDiskExtent (OPERATION_DISCOVER_DISK_EXTENTS): one disk extent per
// partition of a storage volume's OS disk (the OS layer's partition list of
// its node address: positive lengths only, no reserved GPT partitions,
// nothing for a raw disk), with number, start, size and mount points
// ("Offline" when none); the two GUIDs only when the partition style is
// exactly "GPT". Always success.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverDiskExtent : public Schema::VisitorStorageVolume, public Core::DeviceOperation {
public:
    DiscoverDiskExtent();
    ~DiscoverDiskExtent() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageVolume& device) override;
};

} // namespace Operations
