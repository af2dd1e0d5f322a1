// ReadPhysicalDriveInfo (OPERATION_READ_PHYSICAL_DRIVE_INFO): the visit of a
// physical drive below an array controller. One IDENTIFY PHYSICAL DRIVE
// (0x15) and its record become the drive's identity, interface, size,
// status, sanitize, connection, path, security, wear, statistics and
// reserved-information-sector attributes; the steps live in
// operations/enclosures/drive_info/. A drive that cannot be read is reported
// through its own ATTR_NAME_STATUS: the visit always answers success. Its
// filter is the base's.
#pragma once

#include "core/operations/device_operation.h"
#include "foundation/shared_ptr.h"
#include "schema/drives/physical_drive_identify.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadPhysicalDriveInfo : public Schema::VisitorPhysicalDrive, public Core::DeviceOperation {
public:
    ReadPhysicalDriveInfo();
    ~ReadPhysicalDriveInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;

    // ATTR_NAME_MASKED_FROM_HBA_HAS_RIS and ATTR_NAME_DRIVE_EXPOSED_TO_OS: the
    // drive is exposed by the controller's mode (the connector's own mode on
    // a mixed-mode controller), its masked bit (misc bit 7), its exposure
    // bits (8; 14 where the controller honours it) and, in mixed mode, its
    // role (unassigned, array data or spare without logical drives,
    // unsupported for RAID).
    void ReadDriveExposure(PhysicalDriveRecord record, Common::shared_ptr<Core::Device> arrayController,
                           Schema::PhysicalDrive& drive);
};

} // namespace Operations
