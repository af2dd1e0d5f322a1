/*
 * Defines the members of two flash operations through a pair of macros, one for the constructor,
 * destructor, name and kind, the other for the visit of one device class. Both visits answer with
 * a plain failure status and never look at the device, so performing either operation changes
 * nothing.
 */
#include "operations/flash/flash_operations.h"

#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"

namespace {

constexpr int32_t kFlashPassMask = 7;

Core::OperationReturn NotBuilt() {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace

// The kind is passed bare and qualified here: KIND_WRITE becomes
// Core::DeviceOperation::KIND_WRITE.
#define VASK_FLASH_OPERATION_BASICS(Class, name, kind)                                            \
    Class::Class() : Core::DeviceOperation(kFlashPassMask) {}                                     \
    Class::~Class() = default;                                                                    \
    std::string Class::GetName() const { return name; }                                           \
    int32_t Class::GetKind() const { return Core::DeviceOperation::kind; }

#define VASK_FLASH_SHELL_VISIT(Class, DeviceClass)                                                \
    Core::OperationReturn Class::visit(Schema::DeviceClass&) { return NotBuilt(); }

namespace Operations {

VASK_FLASH_OPERATION_BASICS(WriteFlashDriveTesselCarrier,
                            OPERATION_WRITE_FLASH_DRIVE_TESSEL_CARRIER, KIND_WRITE)
VASK_FLASH_SHELL_VISIT(WriteFlashDriveTesselCarrier, PhysicalDrive)

VASK_FLASH_OPERATION_BASICS(WriteFlashBackplanePIC, OPERATION_WRITE_FLASH_BACKPLANE_PIC, KIND_WRITE)
VASK_FLASH_SHELL_VISIT(WriteFlashBackplanePIC, StorageEnclosure)

} // namespace Operations
