// ReadExtendedInfo (OPERATION_READ_EXTENDED_INFO): a solid-state drive's own
// health and endurance figures, read straight from the drive (SCSI log pages
// 00h, 2Fh and 36h, ATA logs 00h and B6h, or the NVMe SMART / health log),
// published as ATTR_NAME_EXINFO_* attributes with an estimate of the days
// left until the drive wears out. Every visit answers success; a command
// that fails only leaves the attributes it would have fed unwritten.
#pragma once

#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"
#include "sysmod/transports/transport_devices.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadExtendedInfo : public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorNonTesselArrayPhysicalDrive,
                         public Core::DeviceOperation {
public:
    ReadExtendedInfo();
    ~ReadExtendedInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    // SAS SSD: the SAS read; SATA SSD: the SATA read; nothing else.
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    // SAS and SAS SSD, SATA and SATA SSD, NVMe.
    Core::OperationReturn visit(Schema::NonTesselArrayPhysicalDrive& device) override;

    // The NVMe SMART / health log; when it cannot be read, the SCSI side of
    // the same drive (supported pages and the temperature of page 2Fh).
    static void ReadNVMEHealth(Core::Device& drive, Interface::SysMod::NVMEDevice& nvme,
                               Interface::SysMod::SCSIDevice& scsi);
    static void ReadSASLogPages(Core::Device& drive, Interface::SysMod::SCSIDevice& scsi);
    static void ReadSATALogs(Core::Device& drive, Interface::SysMod::ATADevice& ata);
    // Days until wear-out from the percentage of endurance used and the
    // power-on hours, with the 56-day and utilization warnings.
    static void EstimateWear(Core::Device& drive, double used, double hours);
};

// Available for SAS SSD, SATA SSD and NVMe drives; otherwise not applicable.
class ReadExtendedInfoFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
