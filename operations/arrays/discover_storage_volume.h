// DiscoverStorageVolume (OPERATION_DISCOVER_STORAGE_VOLUMES): one storage
// volume per OS disk below an array controller or host bus adapter (the OS
// layer's volume list of the node address its SCSI transport holds), with
// identifier, model and serial number, drive access name, disk number, bus
// type (exact, case-sensitive texts: "RAID", "SCSI" and "SCSIPT", "ATA",
// "NVME", anything else OTHER), in-use flag (only for "YES") and each
// geometry value the OS layer marked as read. Text attributes are set even
// when empty. No command of its own; always success.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverStorageVolume : public Schema::VisitorArrayController,
                              public Schema::VisitorHostBusAdapter,
                              public Core::DeviceOperation {
public:
    DiscoverStorageVolume();
    ~DiscoverStorageVolume() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
};

// ATTR_NAME_VOLUME_BUS_TYPE's value for the OS layer's bus text.
const char* VolumeBusTypeValue(const std::string& busText);
// ATTR_NAME_VOLUME_IN_USE's value for the OS layer's in-use text.
const char* VolumeInUseValue(const std::string& inUseText);

} // namespace Operations
