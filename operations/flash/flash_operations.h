// The firmware flash operation classes whose behaviour is not built yet. Each
// has its final construction: visitor interfaces in base order, then
// Core::DeviceOperation (pass mask 7), then Core::CapabilityPublisher where the
// operation publishes a capability. They send and publish nothing and every
// visit answers ATTR_VALUE_STATUS_FAILURE; later work fills in these same
// classes. WriteBackgroundActivity lives in write_background_activity.h,
// WriteFlashSEPFirmware in sep/write_flash_sep_firmware.h, WriteFlashSESFirmware
// and WriteResetSEP in ses/, the controller flash, ROM toggle and soft reset in
// controller/, SenseDeferredUpdate and PhysicalDriveWriteDeferredUpdate in
// deferred/.
#pragma once

#include "core/capability.h"
#include "core/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

// The members every flash operation class declares.
#define VASK_FLASH_OPERATION_MEMBERS(Class)                                                       \
public:                                                                                           \
    Class();                                                                                      \
    ~Class() override;                                                                            \
    std::string GetName() const override;                                                         \
    int32_t GetKind() const override;                                                             \
    using Core::DeviceOperation::visit;

namespace Operations {

class WriteFlashDriveTesselCarrier : public Schema::VisitorPhysicalDrive,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
    VASK_FLASH_OPERATION_MEMBERS(WriteFlashDriveTesselCarrier)
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
};

class WriteFlashBackplanePIC : public Schema::VisitorStorageEnclosure,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
    VASK_FLASH_OPERATION_MEMBERS(WriteFlashBackplanePIC)
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
};

} // namespace Operations
