// What the firmware flash operation classes share: the members every one of
// them declares. Each class has its final construction: visitor interfaces in
// base order, then Core::DeviceOperation (pass mask 7), then
// Core::CapabilityPublisher where the operation publishes a capability.
// WriteBackgroundActivity lives in write_background_activity.h,
// WriteFlashSEPFirmware in sep/write_flash_sep_firmware.h, WriteFlashSESFirmware
// and WriteResetSEP in ses/, the controller flash, ROM toggle and soft reset in
// controller/, the NVRAM, drive-carrier and backplane flashes in modules/, the
// physical-drive and tape-drive flashes in drives/, SenseDeferredUpdate and
// PhysicalDriveWriteDeferredUpdate in deferred/.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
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
