#include "operations/flash/flash_operations.h"

#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"

namespace {

constexpr int32_t kFlashPassMask = 7;

Core::OperationReturn NotBuilt() {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace

#define VASK_FLASH_OPERATION_BASICS(Class, name, kind)                                            \
    Class::Class() : Core::DeviceOperation(kFlashPassMask) {}                                     \
    Class::~Class() = default;                                                                    \
    std::string Class::GetName() const { return name; }                                           \
    int32_t Class::GetKind() const { return Core::DeviceOperation::kind; }

#define VASK_FLASH_SHELL_VISIT(Class, DeviceClass)                                                \
    Core::OperationReturn Class::visit(Schema::DeviceClass&) { return NotBuilt(); }

namespace Operations {

VASK_FLASH_OPERATION_BASICS(SenseDeferredUpdate, OPERATION_SENSE_DEFERRED_UPDATE_STATUS, KIND_READ)
VASK_FLASH_SHELL_VISIT(SenseDeferredUpdate, PhysicalDrive)

VASK_FLASH_OPERATION_BASICS(PhysicalDriveWriteDeferredUpdate,
                            OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE, KIND_WRITE)
VASK_FLASH_SHELL_VISIT(PhysicalDriveWriteDeferredUpdate, PhysicalDrive)

} // namespace Operations
