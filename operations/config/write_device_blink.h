// WriteDeviceBlink (OPERATION_WRITE_DEVICE_BLINK, write): has an array
// controller blink the LEDs of the physical drives that make up a device, for
// an interval. Each visit turns its device into a physical-drive map (bit n =
// drive number n):
//   array controller  every physical drive below it (a drive on an HBA-mode
//                     port left out while the controller supports mixed mode
//                     and cannot blink in HBA mode); the SAS, TASKEL and
//                     SOLVANTIS families add drive 0
//   array             its data and spare drives
//   logical drive     the data drives of the array above it, plus its spares
//                     unless the drive is RAID 0
//   physical drive    itself     } each through FilterHBAModePortDrives
//   drive cage        its drives }
//   storage enclosure the drives of every cage below it }
// BlinkDrives then reads the controller's maintenance structure (0x17,
// outside the command cache), marks the drives in its per-drive flag bytes
// (bit 0), sets the duration to 10 x interval + 1 and writes it back (0x16,
// outside the command cache).
//
// Arguments: ATTR_NAME_BLINK_INTERVAL, seconds as decimal text (white space,
// one sign, digits up to the first other character; none: 0), 0 to 86,400;
// ATTR_NAME_CONCATENATE, on only for exactly ATTR_VALUE_CONCATENATE_TRUE:
// then the drives are added to those blinking (interval 0: only they stop).
//
// Refusals, nothing sent: an interval outside 0 to 86,400
// (ATTR_VALUE_STATUS_ARGUMENT_INVALID naming ATTR_NAME_BLINK_INTERVAL); a
// device without an owning array controller, a logical drive without an
// array above it, or a flag array that would not lie inside the controller's
// reply (over 128 drives with an extended offset of 0, or a reply shorter
// than offset plus count): ATTR_VALUE_STATUS_FAILURE. A failed 0x17 or 0x16
// is recorded as ExecuteAndRecordCommand records it.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteDeviceBlink : public Schema::VisitorArrayController,
                         public Schema::VisitorArray,
                         public Schema::VisitorDriveCage,
                         public Schema::VisitorLogicalDrive,
                         public Schema::VisitorPhysicalDrive,
                         public Schema::VisitorStorageEnclosure,
                         public Core::DeviceOperation,
                         public Core::CapabilityPublisher {
public:
    WriteDeviceBlink();
    ~WriteDeviceBlink() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::Array& device) override;
    Core::OperationReturn visit(Schema::DriveCage& device) override;
    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;

    // The interval (time, 0 to 86400, default "0") and concatenation
    // (FALSE default, TRUE) classes.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    // WriteDeviceBlinkFilter: see write_device_blink_filter.h.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Copies the source map into the destination, leaving out drives on an
    // HBA-mode port when the device's owning array controller supports
    // mixed mode and cannot blink in HBA mode.
    static void FilterHBAModePortDrives(Common::shared_ptr<Core::Device> device,
                                        const DriveMap& source, DriveMap& destination);

private:
    // The read-modify-write of the maintenance structure for the map.
    void BlinkDrives(Core::OperationReturn& result, Common::shared_ptr<Core::Device> controller,
                     BMICDevice& device, const DriveMap& map);
    // Blinks the map after FilterHBAModePortDrives, on the device's owning
    // array controller; FAILURE without one.
    Core::OperationReturn BlinkFiltered(Core::Device& device, BMICDevice& transport,
                                        const DriveMap& map);
};

} // namespace Operations
