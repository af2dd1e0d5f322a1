/*
 * Decides the drive's status text and publishes its sanitize abilities and erase progress.
 * PublishEraseProgressAndStatus first looks for an erase run by the drive itself; when one is
 * found, visit.eraseRunning keeps the later OK, size and controller-erase branches from replacing
 * its status. ApplyLastDriveTypeRule may then override the drive type, and it relies on
 * visit.smrText being filled in. PublishFailureStatus writes the failure text directly, through
 * the same helper that the flag-based decision uses.
 */
#include "operations/enclosures/drive_info/drive_status.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/enclosures/drive_info/sanitize.h"
#include "schema/controller_value_texts.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace DriveInfo {

namespace {

constexpr Platform::BYTE kPsaFailure = 55;

const char* FailureStatus(const DriveVisit& visit) {
    return visit.fields.Get(F::bLastFailureReason) == kPsaFailure ? ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA
                                                                   : ATTR_VALUE_STATUS_FAILED;
}

void SetStatus(Core::Device& drive, const std::string& status) {
    SetIfNotEmpty(drive, ATTR_NAME_STATUS, Core::AttributeValue(status));
}

// The four outputs of a sanitize status query, as the caller starts them.
struct EraseReport {
    std::string status, eraseStatus, pattern;
    std::uint16_t percent = 0;
};

// Texts that the query left empty are not written, so they do not blank out what the drive already
// has.
void PublishEraseReport(Core::Device& drive, const EraseReport& report) {
    SetStatus(drive, report.status);
    SetIfNotEmpty(drive, ATTR_NAME_ERASE_STATUS, Core::AttributeValue(report.eraseStatus));
    SetIfNotEmpty(drive, ATTR_NAME_ERASE_PATTERN, Core::AttributeValue(report.pattern));
    SetIfNotEmpty(drive, ATTR_NAME_ERASE_PERCENT_COMPLETE,
                  Core::AttributeValue(static_cast<unsigned short>(report.percent)));
}

// The drive's own erase progress, when the controller does not sanitize.
void ReadEraseProgress(DriveVisit& visit, Sanitize& sanitize) {
    if (ControllerEquals(visit.arrayController, ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED,
                         ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE)) {
        return;
    }
    // The interface comes from the drive's attribute, not from the record, so it has to be
    // published before this step. Only plain SAS and SATA drives and their SSD forms are asked
    // directly.
    const std::string interfaceText = visit.drive.GetAttributeText(ATTR_NAME_INTERFACE);
    const bool directInterface =
        interfaceText == ATTR_VALUE_INTERFACE_SAS_SSD || interfaceText == ATTR_VALUE_INTERFACE_SATA_SSD ||
        interfaceText == ATTR_VALUE_INTERFACE_SAS || interfaceText == ATTR_VALUE_INTERFACE_SATA;
    if (!directInterface || !sanitize.IsDirectAccessAllowed()) {
        return;
    }
    EraseReport report;
    sanitize.GetSanitizeStatus(report.status, report.eraseStatus, report.pattern, report.percent);
    // Any other answer is dropped whole, and the caller derives the status from the record.
    if (report.status != ATTR_VALUE_STATUS_ERASE_IN_PROGRESS) {
        return;
    }
    visit.eraseRunning = true;
    SetIfNotEmpty(visit.drive, ATTR_NAME_SANITIZE_ERASE_RUNNING,
                  Core::AttributeValue(ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE));
    PublishEraseReport(visit.drive, report);
}

} // namespace

void PublishSanitizeSupport(DriveVisit& visit, Sanitize& sanitize) {
    Core::Device& drive = visit.drive;
    if (!sanitize.IsSanitizeSupported()) {
        SetBoolean(drive, ATTR_NAME_SANITIZE_ERASE_SUPPORTED, false);
        return;
    }
    // All 40 characters of the model field, NULs included: the test trims.
    std::string model(40, '\0');
    for (std::size_t i = 0; i < model.size(); ++i) {
        model[i] = static_cast<char>(visit.fields.ByteOf(F::sDriveModel, i));
    }
    SetBoolean(drive, ATTR_NAME_SANITIZE_WHITELISTED_DRIVE, sanitize.IsWhitelistedDrive(model));
    SetBoolean(drive, ATTR_NAME_SANITIZE_ERASE_SUPPORTED, true);
    SetBoolean(drive, ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED, sanitize.IsCryptoScrambleSupported());
    SetBoolean(drive, ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED, sanitize.IsBlockEraseSupported());
    SetBoolean(drive, ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED, sanitize.IsOverwriteSupported());
    SetBoolean(drive, ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED, sanitize.IsUnrestrictedSupported());
    // An estimate of 0 is not published. For crypto scramble below, 0xFFFF is left out as well.
    const std::uint16_t time = sanitize.GetSanitizeEstimatedTime();
    if (time != 0) {
        SetIfNotEmpty(drive, ATTR_NAME_SANITIZE_ESTIMATED_TIME, Core::AttributeValue(static_cast<unsigned short>(time)));
    }
    const std::uint16_t cryptoTime = sanitize.GetCryptoScrambleEstimatedTime();
    if (cryptoTime != 0 && cryptoTime != 0xFFFF) {
        SetIfNotEmpty(drive, ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME,
                      Core::AttributeValue(static_cast<unsigned short>(cryptoTime)));
    }
}

void PublishEraseProgressAndStatus(DriveVisit& visit, Sanitize& sanitize) {
    Core::Device& drive = visit.drive;
    // Cleared before the query, so the mark disappears once an erase seen on an earlier visit has
    // ended.
    drive.RemoveAttribute(ATTR_NAME_SANITIZE_ERASE_RUNNING);
    ReadEraseProgress(visit, sanitize);

    const Platform::BYTE deviceFlags = visit.fields.Get(F::bDeviceFlags);
    const Platform::BYTE moreFlags = visit.fields.Get(F::bMoreDeviceFlags);
    const Platform::WORD extra = visit.fields.Get(F::wExtraDeviceFlags);
    const Platform::BYTE support = visit.fields.Get(F::bDKVSupport);
    // Either of the two low device flags, or bit 4 of the extra flags, leads to the detailed
    // decision; with none of them the drive counts as failed. In the chain the first match wins,
    // and its first three branches apply even while an erase is running.
    if ((deviceFlags & 0x03) != 0 || (extra & 0x0010) != 0) {
        // Both bits are needed. They are the ones PublishIdentifyWear reads as wear data valid
        // (0x0400) and wear-out trip (0x0200), so a trip bit without valid data is ignored.
        if ((extra & 0x0600) == 0x0600) {
            SetStatus(drive, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE);
        } else if ((support >= 1 && support <= 5) || support >= 8) {
            SetStatus(drive, ATTR_VALUE_STATUS_NOT_SUPPORTED);
            SetIfNotEmpty(drive, ATTR_NAME_DKV_SUPPORT, Core::AttributeValue(DkvSupportText(support)));
        } else if (drive.AttributeEquals(ATTR_NAME_TRANSIENT_DATA_DRIVE, ATTR_VALUE_TRANSIENT_DATA_DRIVE_TRUE)) {
            SetStatus(drive, ATTR_VALUE_STATUS_TRANSIENT_DATA_DRIVE);
        } else if ((extra & 0x0010) != 0) {
            // The controller is asked only if the drive has not already reported its own erase,
            // whose status and progress would otherwise be overwritten.
            if (!visit.eraseRunning) {
                Sanitize controllerErase(drive);
                EraseReport report;
                controllerErase.GetControllerEraseStatus(report.status, report.eraseStatus, report.pattern,
                                                         report.percent);
                PublishEraseReport(drive, report);
            }
        } else if (!visit.eraseRunning) {
            // Bits 0 and 2 must both be set, together with at least one of bits 1 and 3: 0x07 is
            // predictive, 0x05 is not.
            const bool predictive = (moreFlags & 0x05) == 0x05 && (moreFlags & 0x0A) != 0;
            if (predictive) {
                SetStatus(drive, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE);
            } else {
                // A drive without any blocks gets the size-not-valid status instead of OK.
                SetStatus(drive, visit.totalBlocks != 0 ? ATTR_VALUE_STATUS_OK : ATTR_VALUE_STATUS_SIZE_NOT_VALID);
            }
        }
    } else {
        SetStatus(drive, FailureStatus(visit));
    }
    // This stands outside the status decision, so a failed drive receives the unsupported type
    // too.
    if (support == 6 || support == 7) {
        SetIfNotEmpty(drive, ATTR_NAME_DRIVE_TYPE, Core::AttributeValue(ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID));
        SetIfNotEmpty(drive, ATTR_NAME_DKV_SUPPORT, Core::AttributeValue(DkvSupportText(support)));
    }
}

// Overwrites the drive type, so it has to run after the other steps that write that attribute.
void ApplyLastDriveTypeRule(DriveVisit& visit) {
    const bool configured = (visit.fields.Get(F::bDeviceFlags) & 0x01) != 0;
    const bool otherBlocks = visit.fields.Get(F::wLogicalBlockSize) != 512;
    // Any text other than NONE counts as shingled, an unfilled one included. A configured drive
    // with support code 0 and 4096-byte blocks becomes unsupported for RAID; with 512-byte blocks
    // and NONE it keeps its type.
    const bool shingled = visit.smrText != ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE;
    if (configured && visit.fields.Get(F::bDKVSupport) == 0 && (otherBlocks || shingled)) {
        SetDirect(visit.drive, ATTR_NAME_DRIVE_TYPE, Core::AttributeValue(ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID));
    }
}

// Does not look at the device flags: the caller has already decided on failure, and only the last
// failure reason selects between the PSA and the general text.
void PublishFailureStatus(DriveVisit& visit) {
    SetStatus(visit.drive, FailureStatus(visit));
}

} // namespace DriveInfo
} // namespace Operations
