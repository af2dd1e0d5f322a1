// DiscoverNonTesselArrayPhysicalDrive (OPERATION_DISCOVER_NON_TESSELARRAY_PHYSICAL_DRIVES): the
// disks behind plain host bus adapters (the operating system's disks below the adapter, or on a
// CSMI adapter the drives not behind an enclosure) and the drives a CSMI enclosure lists, each
// asked itself through SCSI, ATA or NVMe and published with its identity text (world-wide id,
// else serial, else the disk's own protocol address or physical-drive path: never a value that
// changes between enumerations). The visit always succeeds; a disk that cannot be read is left
// out. Its filter always answers available.
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Schema {
class NonTesselArrayPhysicalDrive;
}

namespace Operations {

class DiscoverNonTesselArrayPhysicalDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

class DiscoverNonTesselArrayPhysicalDrive : public Schema::VisitorHostBusAdapter,
                                            public Schema::VisitorStorageEnclosure,
                                            public Core::DeviceOperation {
public:
    DiscoverNonTesselArrayPhysicalDrive();
    ~DiscoverNonTesselArrayPhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::HostBusAdapter& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;

    Core::OperationReturn DiscoverAdapterDisks(Core::Device& adapter,
                                               const std::string& adapterNodeAddress, bool nvme);
    void DiscoverAdapterDisk(Core::Device& adapter, const std::string& diskNodeAddress, bool nvme,
                             const std::string& adapterNodeAddress);
    // True when the drive is to be published.
    static bool ReadScsiDrive(Schema::NonTesselArrayPhysicalDrive& drive, bool nvme,
                              bool skipIdentity);
    static bool ReadAtaDrive(Schema::NonTesselArrayPhysicalDrive& drive);
    static bool ReadNvmeDrive(Schema::NonTesselArrayPhysicalDrive& drive);

    // The identity of a disk without world-wide id and serial: its own
    // protocol address (node field 21), else its physical-drive path (16).
    static std::string NodeIdentity(const std::string& nodeAddress);
};

} // namespace Operations
