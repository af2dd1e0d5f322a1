// ReadPhysicalDriveInfo::ReadDriveExposure: whether the operating system sees
// the drive, by the controller's (or the drive connector's) mode, the drive's
// mask and exposure bits and its role.
#include "operations/enclosures/read_physical_drive_info.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/enclosures/drive_info/drive_visit.h"
#include "schema/drives/drive_devices.h"

namespace Operations {

void ReadPhysicalDriveInfo::ReadDriveExposure(PhysicalDriveRecord record,
                                              Common::shared_ptr<Core::Device> arrayController,
                                              Schema::PhysicalDrive& drive) {
    using namespace DriveInfo;
    const DriveFields fields(record);
    // The record's connector mode counts only on a controller with mixed-mode support. Elsewhere
    // the controller's own mode replaces it: 1 for HBA, 0 for anything else.
    unsigned mode = fields.Get(F::bConnectorMode);
    if (!ControllerTrue(arrayController, ATTR_NAME_HBA_MIXED_MODE_SUPPORTED)) {
        mode = ControllerEquals(arrayController, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA)
                   ? 1
                   : 0;
    }
    const Platform::DWORD misc = fields.Get(F::dwMiscDriveFlags);
    const bool masked = (misc & 0x80) != 0;
    const bool bit8 = (misc & 0x100) != 0;
    // Bit 14 is ignored unless the controller declares that it supports the flag.
    const bool bit14 = (misc & 0x4000) != 0 &&
                       ControllerTrue(arrayController, ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT);
    const std::uint32_t role = drive.GetDriveTypeCode();
    const bool exposableRole = role == 5 || role == 6 || role == 2 || role == 7;
    bool exposed = false;
    // A mode of 3 or more leaves the drive not exposed. Masking always wins in mode 1, but bit 14
    // overrides it in modes 0 and 2: flags 0x4080 on a supporting controller give exposed there,
    // while 0x0180 does not. Only mode 2 also exposes an unmasked drive for its role alone.
    if (mode == 1) {
        exposed = !masked;
    } else if (mode == 0) {
        exposed = bit14 || (bit8 && !masked);
    } else if (mode == 2) {
        exposed = bit14 || (bit8 && !masked) || (exposableRole && !masked);
    }
    SetBoolean(drive, ATTR_NAME_MASKED_FROM_HBA_HAS_RIS, masked);
    SetBoolean(drive, ATTR_NAME_DRIVE_EXPOSED_TO_OS, exposed);
}

} // namespace Operations
