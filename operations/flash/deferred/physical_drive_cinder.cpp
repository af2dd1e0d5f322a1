/*
 * Supplies the drive-specific parts of a deferred-update image: identity strings read from the
 * held device's attributes, and the instructions that follow the generic list. BuildInstructions
 * lets the base class lay down its list first and then appends the reset, sleep, start and ready
 * steps. Choosing the reset step sends INQUIRY commands to the drive, so building an image needs a
 * device that can answer.
 */
#include "operations/flash/deferred/physical_drive_cinder.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "foundation/conversions.h"
#include "operations/flash/deferred/cinder_instructions.h"
#include "operations/flash/execute_and_record_scsi_command.h"
#include "sysmod/commands/scsi_commands.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstring>

namespace {

constexpr size_t kInquirySize = 95;
constexpr size_t kExtendedInquirySize = 64;
constexpr uint8_t kSpc4 = 6;

bool IsSata(const std::string& interface) {
    return interface == ATTR_VALUE_INTERFACE_SATA || interface == ATTR_VALUE_INTERFACE_SATA_SSD;
}

bool IsSas(const std::string& interface) {
    return interface == ATTR_VALUE_INTERFACE_SAS || interface == ATTR_VALUE_INTERFACE_SAS_SSD;
}

} // namespace

namespace Operations {

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::GetAttributeText(
    const std::string& name) {
    // With no device held or the attribute absent, the getters built on this return empty text
    // instead of failing.
    if (!device || !device->HasAttribute(name)) {
        return "";
    }
    return device->GetAttributeText(name);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::GetDeviceModel() {
    return GetAttributeText(ATTR_NAME_DRIVE_MODEL);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::GetDeviceFirmwareRevision() {
    // substr from position 0 is valid on an empty string too, so a missing revision stays empty
    // and does not throw.
    return Common::TrimString(GetAttributeText(ATTR_NAME_FIRMWARE_REVISION)).substr(0, 4);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::GetDeviceSerialNumber() {
    return GetAttributeText(ATTR_NAME_SERIAL_NUMBER);
}

std::string PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::GetMinimumEngineVersion() {
    const std::string interface = GetAttributeText(ATTR_NAME_INTERFACE);
    if (IsSata(interface)) {
        return "0102";
    }
    if (IsSas(interface)) {
        return "0101";
    }
    // Any other interface, or none, leaves the version empty.
    return "";
}

void PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::BuildInstructions(
    const void* payload, uint32_t size, uint8_t mode, bool flag, uint32_t transferSize) {
    Cinder::BuildInstructions(payload, size, mode, flag, transferSize);
    // The order of the calls is the order of the list: the reset has to stand before the sleep,
    // start and ready steps that bring the drive back.
    if (mode == 5 || mode == 7) {
        AddResetStep();
    }
    AddInstruction(new CtrlSleepInstruction(2000));
    AddInstruction(new StartStopUnitInstruction());
    AddInstruction(new TestUnitReadyInstruction());
}

void PhysicalDriveWriteDeferredUpdate::PhysicalDriveCinder::AddResetStep() {
    // dynamic_cast of a null pointer yields null, so the cast may precede the test of the device.
    Interface::SysMod::ConcreteSCSIDevice* scsi =
        dynamic_cast<Interface::SysMod::ConcreteSCSIDevice*>(device.get());
    if (!device || !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE) ||
        scsi == nullptr) {
        return;
    }
    uint8_t inquiry[kInquirySize];
    // Zeroed so that a short reply reads as version 0, which fails the test below, and not as
    // stack leftovers.
    std::memset(inquiry, 0, sizeof(inquiry));
    Interface::SysMod::ReportStandardInquiry standard(inquiry);
    Core::OperationReturn inquiryResult(ATTR_VALUE_STATUS_SUCCESS);
    if (!ExecuteAndRecordScsiCommand(standard, scsi, inquiryResult) || inquiry[2] != kSpc4) {
        return;
    }
    bool known = false;
    uint8_t activation = 0;
    if (device->HasAttribute(ATTR_NAME_INTERFACE)) {
        if (IsSata(device->GetAttributeText(ATTR_NAME_INTERFACE))) {
            known = true;
            activation = 1;
        } else {
            // Reached for every interface that is not SATA, not just for SAS.
            uint8_t page[kExtendedInquirySize];
            std::memset(page, 0, sizeof(page));
            Interface::SysMod::VPDPage86 extended(page);
            Core::OperationReturn pageResult(ATTR_VALUE_STATUS_SUCCESS);
            if (ExecuteAndRecordScsiCommand(extended, scsi, pageResult)) {
                known = true;
                // The top two bits, for example 0x80 >> 6 = 2 and 0x40 >> 6 = 1; the low six bits
                // are dropped.
                activation = static_cast<uint8_t>(page[4] >> 6);
            }
        }
    }
    if (known && activation == 1) {
        return;
    }
    // An unread page leaves known false and takes the same path as the values 0 and 3: a byte of
    // 0xC0 gives 3, hence the sleep and then the reset. Only a value of 2 that was really read
    // skips the wait.
    if (!(known && activation == 2)) {
        AddInstruction(new CtrlSleepInstruction(10000));
    }
    AddInstruction(new CtrlBusDeviceResetInstruction());
}

} // namespace Operations
