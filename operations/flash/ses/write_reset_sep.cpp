/*
 * Resets an enclosure processor by sending it a WRITE BUFFER activation that carries no image, and
 * decides where that is offered. The filter checks the owner's status, then the processor's
 * product, then the controller's firmware against the table below, and stops at the first
 * obstacle. visit does not consult the filter; it sends one command and returns what was recorded
 * for it.
 */
#include "operations/flash/ses/write_reset_sep.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "operations/flash/execute_and_record_scsi_command.h"
#include "operations/flash/sep/sep_flash_filter.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/firmware_downloads.h"

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr Platform::DWORD kModeActivate = 15;
constexpr Platform::DWORD kResetTransferSize = 4096;

// The filter divides the table's size by the size of this type to get the number of rules, so an
// added row is counted without further change.
typedef ControllerFirmwareRule Rule;

// The two named controllers of the flash rules, five and six further named
// controllers (the families the flash rules name by family), then the
// families.
const Rule RESET_FIRMWARE_RULES[] = {
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_BRAKK_A8, 1.72f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_BRAKK_B16, 2.49f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_VANDEL_2, 1.94f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_VANDEL_4, 1.94f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_VANDEL_8, 1.94f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_VANDEL_4E, 1.94f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_VANDEL_8E, 1.94f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_ORVETT, 1.54f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_KELDRA, 1.54f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_ULMAR_2, 1.54f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_ULMAR_8, 1.54f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_ULMAR_4E, 1.54f},
    {Rule::NAME, ATTR_VALUE_CONTROLLER_NAME_ULMAR_8E, 1.54f},
    {Rule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, 1.54f},
    {Rule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX, 0.02f},
    {Rule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO, 0.01f},
    {Rule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT, -1.0f},
    {Rule::FAMILY, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL, -1.0f},
};

} // namespace

Core::FilterReturn WriteResetSEPFilter::apply(Common::shared_ptr<Core::Device> device) {
    Core::FilterReturn verdict;
    bool behindAdapter = false;
    Common::shared_ptr<Core::Device> owner = ApplyOwnerStatus(device, verdict, behindAdapter);
    // Returns early in two cases: an unavailable verdict keeps the reason it already has, and a
    // device that is not an enclosure processor gets the owner's verdict with no reset checks.
    if (!verdict.available || !device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP)) {
        return verdict;
    }
    // The product checks apply behind adapters and array controllers alike and come first, so a
    // processor that cannot be reset gets that reason even when the controller's firmware is too
    // old as well. The firmware table is skipped behind an adapter.
    if (!HasFlashProductInfo(device) || !SupportsSEPReset(device)) {
        SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET);
    } else if (!behindAdapter &&
               !ControllerFirmwarePasses(owner, RESET_FIRMWARE_RULES,
                                         sizeof(RESET_FIRMWARE_RULES) / sizeof(Rule))) {
        SetUnavailableReason(verdict,
                             ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE);
    }
    return verdict;
}

namespace Operations {

WriteResetSEP::WriteResetSEP() : Core::DeviceOperation(kFlashPassMask) {}

WriteResetSEP::~WriteResetSEP() = default;

std::string WriteResetSEP::GetName() const {
    return OPERATION_WRITE_RESET_SEP;
}

int32_t WriteResetSEP::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

// Success here speaks for the command only: unlike the firmware flash, nothing waits for the
// processor to be listed again.
Core::OperationReturn WriteResetSEP::visit(Schema::SEP& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    // With a null image and length 0 there is nothing to split, although a transfer size of 4096
    // is still handed over.
    Interface::SysMod::FlashSESFirmware activate(kModeActivate, nullptr, 0, kResetTransferSize, 0);
    ExecuteAndRecordScsiCommand(activate, &device, result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteResetSEP::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteResetSEPFilter());
}

} // namespace Operations
