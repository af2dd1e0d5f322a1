// DiscoverPhysicalDrive (OPERATION_DISCOVER_PHYSICAL_DRIVES): the physical drives of an array
// controller, from its drive maps, published below the drive cage whose box holds them or else
// below the controller, each with its drive number and role (drive type, transient and active
// spare marks). A second pass publishes the controller's non-disk devices that are disks after
// all, as drives RAID cannot use. A recorded failure of the identify or of a logical drive's
// senses publishes nothing. Its filter is the base's.
#pragma once

#include "bmic/bmic_device.h"
#include "bmic/drive_map.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverPhysicalDrive : public Schema::VisitorArrayController,
                              public Schema::VisitorDriveCage,
                              public Core::DeviceOperation {
public:
    DiscoverPhysicalDrive();
    ~DiscoverPhysicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::DriveCage& device) override;

    // Which maps hold a drive; the role follows from them and the modes.
    struct DriveMaps {
        bool logicalData = false, arrayData = false, transient = false;
        bool logicalSpare = false, arraySpare = false, activeSpare = false;
        bool unassigned = false;
    };
    // The role code (PhysicalDriveRole), or -1 when the drive is in no map:
    // data before spare, array before logical drive, HBA mode before
    // pending.
    static int DriveRole(const DriveMaps& maps, bool hbaMode, bool hbaModePending);

    Core::OperationReturn DiscoverDrives(Core::Device& device, BMICDevice& transport);
    // OR-s the logical drives' maps into the four maps; a failed sense is
    // recorded in the result and ends the walk.
    void CollectLogicalDriveMaps(BMICDevice& transport, const unsigned char* identify,
                                 std::size_t identifySize, DriveMap& logicalData,
                                 DriveMap& transient, DriveMap& logicalSpare,
                                 DriveMap& activeSpare, Core::OperationReturn& result);
    Core::OperationReturn DiscoverUnsupportedDrives(Common::shared_ptr<Core::Device> controller,
                                                    Core::Device& device, BMICDevice& transport,
                                                    const DriveMap& cageMap);
};

} // namespace Operations
