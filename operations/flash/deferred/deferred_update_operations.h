// The deferred drive-update operations of physical drives behind an array
// controller.
//
// SenseDeferredUpdate (OPERATION_SENSE_DEFERRED_UPDATE_STATUS, read):
// ATTR_NAME_BUFFER_ADDRESS and ATTR_NAME_BUFFER_SIZE (both required; the size
// must be 156, the address not 0). Sends controller command 0x27 for the
// drive and copies the 156 reply bytes (the status block, then the request
// block of the controller's update) to the address; nothing on failure.
//
// PhysicalDriveWriteDeferredUpdate (OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_
// UPDATE, write): ATTR_NAME_BUFFER_ADDRESS and ATTR_NAME_BUFFER_SIZE
// (required), ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE (default 32768) and
// ATTR_NAME_SCSI_WRITE_BUFFER_MODE (default 7). Builds the drive's image
// (PhysicalDriveCinder), sends it in 32,768-byte segments (0x36) and on
// success queues it for the next reboot (0x37 with the value 2). Logs "Flash
// Started Cinder Deferred", the size and segment lines (mask 0x1FFF), the
// image's dump after a failed transfer, "Queuing update on next reboot" and
// "Flash succeeded" or "Flash failed".
//
// Refused with ATTR_VALUE_STATUS_ARGUMENT_INVALID before anything is built or
// sent: a negative size or a payload above 16,777,215 bytes (the WRITE
// BUFFER fields have 24 bits) and an image of more than 255 segments (the
// count and number have 8 bits) name ATTR_NAME_BUFFER_SIZE; a payload at
// address 0 names ATTR_NAME_BUFFER_ADDRESS; a transfer size below 1 in a
// mode that splits the payload (all but 5 and 10) names
// ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE.
//
// Availability (SenseDeferredUpdateFilter): the controller-status filter; the
// array controller's ATTR_NAME_DDFF_VERSION against the drive's interface;
// for the write also the drive type and the controller and port modes (the
// port is the first device of the drive's ASSOCIATION_PORT_DEVICE).
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "schema/drives/drive_devices.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

class Cinder;

namespace Operations {

class SenseDeferredUpdate : public Schema::VisitorPhysicalDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    SenseDeferredUpdate();
    ~SenseDeferredUpdate() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

class PhysicalDriveWriteDeferredUpdate : public Schema::VisitorPhysicalDrive,
                                         public Core::DeviceOperation,
                                         public Core::CapabilityPublisher {
public:
    class PhysicalDriveCinder;

    PhysicalDriveWriteDeferredUpdate();
    ~PhysicalDriveWriteDeferredUpdate() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Sends the built image in 32,768-byte segments, the last one zero-filled
    // past the image; stops at the first failure.
    Core::OperationReturn SendImage(Schema::PhysicalDrive& drive, const Cinder& builder);
    // Asks the controller to apply the image at the next reboot.
    Core::OperationReturn QueueUpdate(Schema::PhysicalDrive& drive);
    // The transfer-size class of a mode instance.
    static void AddTransferSizeCapability(Core::Capability& mode);
};

} // namespace Operations

// The availability of both operations; `write` adds the drive-type and mode
// tests of the write.
class SenseDeferredUpdateFilter : public Core::Filter {
public:
    explicit SenseDeferredUpdateFilter(bool write) : write(write) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;

private:
    bool write;
};
