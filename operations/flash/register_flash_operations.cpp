/*
 * Adds the flash operations to the device-operation registry from one table and installs the
 * status rule by which flash errors are recognised. The table is included three times, each time
 * with another meaning of the row macro: to register a row, to count it, or to take its operation
 * out again. The flag flashRuleAdded ties the steps together: once set it holds back both the rule
 * and the registration, and only the reset clears it.
 */
#include "operations/flash/register_flash_operations.h"

#include "core/constants/attribute_values.h"
#include "core/operations/device_operation_creator.h"
#include "core/operations/device_operation_registry.h"
#include "core/operations/operation_registration.h"
#include "foundation/shared_ptr.h"
#include "operations/flash/cache/write_flash_fbwc.h"
#include "operations/flash/controller/write_flash_array_controller_firmware.h"
#include "operations/flash/controller/write_soft_reset_array_controller.h"
#include "operations/flash/controller/write_toggle_active_rom_image.h"
#include "operations/flash/deferred/deferred_update_operations.h"
#include "operations/flash/drives/write_flash_physical_drive.h"
#include "operations/flash/drives/write_flash_tape_drive.h"
#include "operations/flash/flash_operations.h"
#include "operations/flash/modules/nvram_operations.h"
#include "operations/flash/modules/write_flash_backplane_pic.h"
#include "operations/flash/modules/write_flash_drive_carrier.h"
#include "operations/flash/sep/write_flash_sep_firmware.h"
#include "operations/flash/ses/write_flash_ses_firmware.h"
#include "operations/flash/ses/write_reset_sep.h"
#include "operations/flash/write_background_activity.h"
#include "schema/visitors.h"
#include "sysmod/scsi_status.h"

#include <string>

namespace {

// A plain byte: set-up runs once on one thread before any re-enumeration.
bool flashRuleAdded = false;

// SCSI commands carry command status 0 and controller commands their own, so
// the rule matches every command status (the wildcard), not one value.
constexpr Platform::WORD kAnyCommandStatus = 0xFFFF;
constexpr Platform::BYTE kCheckCondition = 2;
constexpr Platform::BYTE kIllegalRequest = 5;
constexpr Platform::BYTE kCommandSequenceError = 0x2C;
constexpr Platform::BYTE kAnyAscq = 0xFF;

// One table row becomes one device type entry and one creator. The template arguments pick the
// class-wide operation list and the operation type at compile time, so only the type name is
// passed at run time.
template <class DeviceClass, class OperationClass>
void RegisterFlashRow(const char* typeName) {
    RegisterDeviceType(std::string(typeName),
                       DeviceOperationRegistry<DeviceClass>::GetOperationList());
    Common::shared_ptr<DeviceOperationCreatorBase> creator(
        new DeviceOperationCreator<OperationClass>());
    RegisterOperationCreator(std::string(typeName), creator, false);
}

// Takes every operation of the row's name out of its device class's list.
template <class DeviceClass, class OperationClass>
void RemoveFlashRowOperations() {
    Core::OperationRegistry::OperationList& operations =
        *DeviceOperationRegistry<DeviceClass>::GetOperationList();
    // The name comes from an instance, so one is created just for this line and dropped.
    const std::string name = DeviceOperationCreator<OperationClass>().Create()->GetName();
    for (auto it = operations.Begin(); it != operations.End();) {
        if (*it && (*it)->GetName() == name) {
            // Erase hands back the iterator to go on from, so the loop advances by itself only
            // when nothing is removed; advancing after an erase as well would skip an entry.
            it = operations.Erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

bool AddFlashErrorStatusRule() {
    if (flashRuleAdded) {
        return false;
    }
    flashRuleAdded = true;
    Interface::SysMod::SCSIStatus::AddStatusRule(kAnyCommandStatus, kCheckCondition,
                                                 kIllegalRequest, kCommandSequenceError, kAnyAscq,
                                                 ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    return true;
}

void RegisterFlashOperations() {
    // The rule's flag also guards the rows: a second call registers nothing, and neither does a
    // first call made after AddFlashErrorStatusRule was called on its own.
    if (!AddFlashErrorStatusRule()) {
        return;
    }
#define VASK_FLASH_REGISTRATION(type, deviceClass, operationClass)                                 \
    RegisterFlashRow<Schema::deviceClass, Operations::operationClass>(type);
#include "operations/flash/flash_registration_table.def"
#undef VASK_FLASH_REGISTRATION
}

uint32_t FlashRegistrationRowCount() {
    uint32_t rows = 0;
// Each row expands to one increment and its arguments are dropped, so the count follows the table
// without a number to maintain.
#define VASK_FLASH_REGISTRATION(type, deviceClass, operationClass) ++rows;
#include "operations/flash/flash_registration_table.def"
#undef VASK_FLASH_REGISTRATION
    return rows;
}

void ResetFlashRegistrationForTesting() {
    if (flashRuleAdded) {
        // These must be the same five values that AddFlashErrorStatusRule passed, as they are what
        // identifies the rule to remove.
        Interface::SysMod::SCSIStatus::RemoveStatusRule(kAnyCommandStatus, kCheckCondition,
                                                        kIllegalRequest, kCommandSequenceError,
                                                        kAnyAscq);
        flashRuleAdded = false;
    }
// Runs even when the flag was clear. Rows that share a device class sweep the same list, each for
// its own operation name.
#define VASK_FLASH_REGISTRATION(type, deviceClass, operationClass)                                 \
    RemoveFlashRowOperations<Schema::deviceClass, Operations::operationClass>();
#include "operations/flash/flash_registration_table.def"
#undef VASK_FLASH_REGISTRATION
}
