/*
 * Runs one identify command for the drive and passes its record through a chain of publishing
 * steps that write attributes on the drive. A shared visit object carries the record, both
 * controllers and the values derived on the way, so a step can rely only on what earlier lines
 * have filled in. Some steps depend on a controller capability, and the last group depends on
 * whether the identify succeeded.
 */
#include "operations/enclosures/read_physical_drive_info.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/enclosures/drive_info/drive_connection.h"
#include "operations/enclosures/drive_info/drive_identity.h"
#include "operations/enclosures/drive_info/drive_security.h"
#include "operations/enclosures/drive_info/drive_status.h"
#include "operations/enclosures/drive_info/drive_visit.h"
#include "operations/enclosures/drive_info/mnp_statistics.h"
#include "operations/enclosures/drive_info/sanitize.h"
#include "schema/drives/drive_devices.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::ReadPhysicalDriveInfo;
}

// The only attributes cleared when a visit starts.
const char* const kClearedAtStart[] = {
    ATTR_NAME_ERASE_STATUS,
    ATTR_NAME_ERASE_PATTERN,
    ATTR_NAME_ERASE_PERCENT_COMPLETE,
    ATTR_NAME_SANITIZE_ESTIMATED_TIME,
    ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME,
    ATTR_NAME_DKV_SUPPORT,
    ATTR_NAME_CURRENT_TEMPERATURE,
    ATTR_NAME_TEMPERATURE_THRESHOLD,
    ATTR_NAME_MAXIMUM_TEMPERATURE,
    ATTR_NAME_BOOT_TARGET,
};

} // namespace

namespace Operations {

ReadPhysicalDriveInfo::ReadPhysicalDriveInfo() : Core::DeviceOperation(Row().passMask) {}

ReadPhysicalDriveInfo::~ReadPhysicalDriveInfo() = default;

std::string ReadPhysicalDriveInfo::GetName() const {
    return Row().name;
}

int32_t ReadPhysicalDriveInfo::GetKind() const {
    return Row().kind;
}

Core::OperationReturn ReadPhysicalDriveInfo::visit(Schema::PhysicalDrive& device) {
    using namespace DriveInfo;
    // Removed before any command is sent, so that values from an earlier visit cannot survive when
    // this one does not write them again.
    for (const char* name : kClearedAtStart) {
        device.RemoveAttribute(name);
    }
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    // Both searches start at the parent. The owning controller is used to send commands, while the
    // array controller answers the capability questions below.
    Common::shared_ptr<Core::Device> owningController = FindOwningController(parent);
    Common::shared_ptr<Core::Device> arrayController = FindOwningArrayController(parent);

    // The reply is kept whatever the outcome (zeros when nothing arrived).
    PhysicalDriveRecord record;
    // Kept apart from the value returned at the end: this result only decides between the
    // identified and the failed branch.
    Core::OperationReturn identifyResult;
    IdentifyPhysicalDrive(identifyResult, owningController, device, device.GetDriveNumber(), record);

    // Built after the identify call, so the record already has its final content when the steps
    // see it.
    DriveVisit visit(device, record);
    visit.owningController = owningController;
    visit.arrayController = arrayController;
    visit.largeDrives = ControllerEquals(arrayController, ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED,
                                         ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE);
    visit.identified = identifyResult.IsSuccess();

    // Must be set before the wear check below, which compares this text with the two solid-state
    // interfaces.
    visit.interfaceText = InterfaceTypeText(record);
    visit.smrText = SmrSupportText(record);
    SetIfNotEmpty(device, ATTR_NAME_INTERFACE, Core::AttributeValue(visit.interfaceText));
    SetIfNotEmpty(device, ATTR_NAME_PROTOCOL, Core::AttributeValue(ProtocolText(record)));
    SetIfNotEmpty(device, ATTR_NAME_MEDIA_TYPE, Core::AttributeValue(MediaTypeText(record)));
    SetIfNotEmpty(device, ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT, Core::AttributeValue(visit.smrText));

    if (ControllerEquals(arrayController, ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT,
                         ATTR_VALUE_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT_TRUE)) {
        PublishAuthentication(visit);
    }
    // Wear from the identify record needs both a controller that reports the gas gauge and a SATA
    // or SAS solid-state drive.
    if (ControllerEquals(arrayController, ATTR_NAME_GASGAUGE_SUPPORTED, ATTR_VALUE_GASGAUGE_SUPPORTED_TRUE) &&
        (visit.interfaceText == ATTR_VALUE_INTERFACE_SATA_SSD || visit.interfaceText == ATTR_VALUE_INTERFACE_SAS_SSD)) {
        PublishIdentifyWear(visit);
    }
    if (ControllerEquals(arrayController, ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        PublishEncryption(visit);
    }
    PublishWriteBufferModes(visit);
    ReadDriveExposure(record, arrayController, device);
    PublishDriveUniqueId(visit);
    PublishConnectorAndPortModes(visit);

    // The same object serves the support step here and the erase progress step further down, so it
    // has to outlive both.
    Sanitize sanitize(device);
    PublishSanitizeSupport(visit, sanitize);
    PublishPortBoxBay(visit);
    PublishMultiPath(visit);
    ReadMnpStatistics(*this, owningController, device, record);

    if (visit.identified) {
        // Computed first in this branch so that the steps after it find the block count on the
        // visit. A drive that was not identified skips size and erase progress and gets a failure
        // status instead.
        visit.totalBlocks = TotalBlockCount(visit);
        PublishEraseProgressAndStatus(visit, sanitize);
        PublishSizeAndIdentity(visit);
        ApplyLastDriveTypeRule(visit);
    } else {
        PublishFailureStatus(visit);
    }
    // Runs on both branches, as the boot target was cleared at the start whatever the identify
    // outcome.
    PublishBootTarget(visit);
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
