// WriteFlashDriveTesselCarrier (OPERATION_WRITE_FLASH_DRIVE_TESSEL_CARRIER):
// writes the caller's image (ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE)
// into the carrier of a physical drive, whole, in one flash pass-through set
// (0x6C) to the drive's array controller: parameter ((n AND 0xFF) << 24) |
// 0x10000 and byte 9 n >> 8, n being the drive's ATTR_NAME_DEVICE_NUMBER (16
// bits; absent reads 0). The controller is FindOwningController of the drive,
// then the first array controller searching down from it (itself first).
// Offered for QUARVO and DURNA controllers and a carrier authentication
// status of OK. Image refusals as pass_through_image.h; a drive without such
// a controller answers ATTR_VALUE_STATUS_FAILURE, unsent.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashDriveTesselCarrier : public Schema::VisitorPhysicalDrive,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
public:
    WriteFlashDriveTesselCarrier();
    ~WriteFlashDriveTesselCarrier() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    // The file-name class of the cache-module flash.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// The controller's family, then the carrier's authentication status; no
// controller-status filter.
class WriteFlashDriveTesselCarrierFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
