/*
 * Fills the core's registration tables from registration_table.def and adds two rules that map
 * SCSI sense data to status attribute values. The table is included twice under different
 * definitions of VASK_REGISTRATION: one turns each row into a RegisterRow call, the other counts
 * the rows, so the count follows the table without upkeep. A file-level flag makes repeated set-up
 * calls return at once until the testing function clears it.
 */
#include "operations/registration/register_device_operations.h"

#include "core/constants/attribute_values.h"
#include "core/operations/device_operation_creator.h"
#include "core/operations/device_operation_registry.h"
#include "core/operations/operation_registration.h"
#include "foundation/shared_ptr.h"
#include "operations/arrays/associations/association_array_controller_physical_drive.h"
#include "operations/arrays/associations/association_array_physical_drive.h"
#include "operations/arrays/associations/association_mirror_group_physical_drive.h"
#include "operations/arrays/associations/association_parity_group_physical_drive.h"
#include "operations/arrays/associations/association_physical_drive_physical_drive.h"
#include "operations/arrays/associations/association_port_device.h"
#include "operations/arrays/associations/association_remote_volume_external_controller.h"
#include "operations/arrays/associations/association_storage_volume_device.h"
#include "operations/arrays/discover_array.h"
#include "operations/arrays/discover_disk_extent.h"
#include "operations/arrays/discover_logical_drive.h"
#include "operations/arrays/discover_mirror_group.h"
#include "operations/arrays/discover_parity_group.h"
#include "operations/arrays/discover_remote_volumes.h"
#include "operations/arrays/discover_storage_volume.h"
#include "operations/arrays/read_array_info.h"
#include "operations/arrays/read_expand_rebuild_info.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "operations/config/passthrough/read_bmic_command.h"
#include "operations/config/passthrough/read_scsi_command.h"
#include "operations/config/passthrough/send_ata_command.h"
#include "operations/config/passthrough/send_smp_command.h"
#include "operations/config/write_allowed_controller_discovery.h"
#include "operations/config/passthrough/write_bmic_command.h"
#include "operations/config/write_bus_rescan_type.h"
#include "operations/config/write_cache_settings.h"
#include "operations/config/write_device_blink.h"
#include "operations/config/passthrough/write_scsi_command.h"
#include "operations/config/write_set_capability_mask.h"
#include "operations/config/write_storage_reenumerate.h"
#include "operations/controllers/discover_array_controller.h"
#include "operations/controllers/discover_external_array_controller.h"
#include "operations/controllers/discover_host_bus_adapter.h"
#include "operations/controllers/discover_ports.h"
#include "operations/controllers/discover_sensors.h"
#include "operations/controllers/discover_tasks.h"
#include "operations/controllers/info/read_array_controller_info.h"
#include "operations/controllers/read_array_controller_bootable_status.h"
#include "operations/enclosures/discover_drive_cage.h"
#include "operations/enclosures/discover_expander.h"
#include "operations/enclosures/discover_non_tessel_array_physical_drive.h"
#include "operations/enclosures/discover_phy.h"
#include "operations/enclosures/discover_physical_drive.h"
#include "operations/enclosures/discover_sep.h"
#include "operations/enclosures/discover_storage_enclosure.h"
#include "operations/enclosures/discover_tape_drive.h"
#include "operations/enclosures/read_device_led_info.h"
#include "operations/enclosures/read_extended_info.h"
#include "operations/enclosures/read_physical_drive_info.h"
#include "operations/enclosures/requery_physical_device.h"
#include "schema/visitors.h"
#include "sysmod/scsi_status.h"

#include <string>

namespace {

// A plain byte, as set-up runs once on one thread before any re-enumeration.
bool registrationDone = false;

// Ties one table row together: DeviceClass picks the operation list, OperationClass picks what the
// creator builds, and the type name, given to both registration calls, links the two. A type name
// that has several rows goes to RegisterDeviceType once for each of them.
template <class DeviceClass, class OperationClass>
void RegisterRow(const char* typeName, bool enabled) {
    RegisterDeviceType(std::string(typeName),
                       DeviceOperationRegistry<DeviceClass>::GetOperationList());
    // Held through the base class, so the registry needs no knowledge of the operation's type;
    // each row gets its own creator object.
    Common::shared_ptr<DeviceOperationCreatorBase> creator(
        new DeviceOperationCreator<OperationClass>());
    RegisterOperationCreator(std::string(typeName), creator, enabled);
}

constexpr Platform::WORD kExactCommandStatus = 0x00FF;
// SCSI status 02h, with which a device announces that sense data describes the failure; the sense
// key and additional sense code below come from that data.
constexpr Platform::BYTE kCheckCondition = 2;
constexpr Platform::BYTE kIllegalRequest = 5;
constexpr Platform::BYTE kInvalidFieldInCdb = 0x24;
constexpr Platform::BYTE kInvalidFieldInParameterList = 0x26;
// Stands for any qualifier, so ASC 0x24 with qualifier 0x00 or 0x01 falls under the same rule.
constexpr Platform::BYTE kAnyAscq = 0xFF;

} // namespace

void RegisterDeviceOperations() {
    if (registrationDone) {
        return;
    }
    // Set before the rows are registered, so a nested call made while they run returns at once
    // instead of registering them again.
    registrationDone = true;

// The macro adds the Schema and Operations namespaces and its own semicolon, so the table holds
// bare class names. Each class a row names must be declared by a header included above. The #undef
// lets the row count below give the macro another body.
#define VASK_REGISTRATION(type, deviceClass, operationClass, enabled)                              \
    RegisterRow<Schema::deviceClass, Operations::operationClass>(type, enabled);
#include "operations/registration/registration_table.def"
#undef VASK_REGISTRATION

    // The two rules differ only in the sense code and the resulting value: 0x24 reports a bad
    // field in the command block itself, 0x26 one in the parameter data sent with it.
    Interface::SysMod::SCSIStatus::AddStatusRule(kExactCommandStatus, kCheckCondition,
                                                 kIllegalRequest, kInvalidFieldInCdb, kAnyAscq,
                                                 ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    Interface::SysMod::SCSIStatus::AddStatusRule(
        kExactCommandStatus, kCheckCondition, kIllegalRequest, kInvalidFieldInParameterList,
        kAnyAscq, ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST);
}

// Adds one for each row and ignores the row's arguments, so disabled rows count too. The result
// does not depend on whether registration has run.
uint32_t RegisteredDeviceOperationRowCount() {
    uint32_t rows = 0;
#define VASK_REGISTRATION(type, deviceClass, operationClass, enabled) ++rows;
#include "operations/registration/registration_table.def"
#undef VASK_REGISTRATION
    return rows;
}

// Clears the flag alone. What was registered stays in the core's tables, so unless those are reset
// as well, the next RegisterDeviceOperations passes every row to them a second time.
void ResetDeviceOperationRegistrationForTesting() {
    registrationDone = false;
}
