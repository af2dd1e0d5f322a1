/*
 * Sends the identify command for one physical drive and turns bytes of the reply into attribute
 * texts. IdentifyPhysicalDrive fills the caller's record, and the record-based converters then
 * read single fields from it through Received, which knows how many bytes the record holds. Other
 * converters take a raw code byte that the caller has already picked out. Nothing is cached
 * between calls, so each converter can run in any order once the record is filled. A code without
 * an entry of its own ends in an unknown, other or none text rather than an error.
 */
#include "schema/drives/physical_drive_identify.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "dictionary/received_record.h"

#include <cstdint>

namespace {

namespace F = Dictionary::Fields::PHYSICAL_DRIVE_STATUS;

// Wraps the record together with its actual byte size, so that ValueOr can tell a field that was
// received from one past the end. Reading the structure's members directly would lose that
// distinction for a short record.
Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS> Received(
    const PhysicalDriveRecord& record) {
    return Dictionary::ReceivedRecord<Dictionary::PHYSICAL_DRIVE_STATUS>(
        record.Bytes(), static_cast<std::size_t>(record.ByteSize()));
}

// The fallback of 0 is itself a valid code: a record too short to hold bDeviceType gives the
// parallel interface text, but the "other" texts for protocol and media type.
Platform::BYTE DeviceType(const PhysicalDriveRecord& record) {
    return Received(record).ValueOr(F::bDeviceType, Platform::BYTE(0));
}

// Either sign is enough. With dwRPM 7200 and wExtraDeviceFlags 0x0120, the mask leaves 0x0020 and
// the drive counts as solid-state. If both fields are missing they read as 0 and the answer is
// false, so a rate of 0 alone does not mean solid-state.
bool IsSolidState(const PhysicalDriveRecord& record) {
    auto received = Received(record);
    Platform::DWORD rpm = received.ValueOr(F::dwRPM, Platform::DWORD(0));
    Platform::WORD extra = received.ValueOr(F::wExtraDeviceFlags, Platform::WORD(0));
    return rpm == 1 || (extra & 0x0020) != 0;
}

// The link-rate texts of one family: the prefix followed by the code's name.
std::string LinkRateText(const std::string& prefix, Platform::BYTE code) {
    // The codes are not contiguous: 0, 4 to 7 and everything above 11 take the default. Code 10
    // with the prefix "ATTR_VALUE_MAXIMUM_LINK_RATE_" gives
    // "ATTR_VALUE_MAXIMUM_LINK_RATE_6_0_GBPS".
    switch (code) {
    case 1: return prefix + "PHY_DISABLED";
    case 2: return prefix + "NEGOTIATION_FAILED";
    case 3: return prefix + "SATA_SPIN_UP_HOLD";
    case 8: return prefix + "1_5_GBPS";
    case 9: return prefix + "3_0_GBPS";
    case 10: return prefix + "6_0_GBPS";
    case 11: return prefix + "12_0_GBPS";
    default: return prefix + "UNKNOWN";
    }
}

} // namespace

Core::OperationReturn IdentifyPhysicalDrive(Core::OperationReturn& result,
                                            Common::shared_ptr<Core::Device> device,
                                            BMICDevice& transport, Platform::WORD driveNumber,
                                            PhysicalDriveRecord& record) {
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> command(driveNumber);
    // Clears whatever an earlier operation left in the caller's result, so that a failure found
    // afterwards belongs to this command.
    result = Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    ExecuteAndRecordCommand(command, transport, result);
    // Replaces the caller's previous record even after a failed command, so check the result
    // before passing the record to a converter.
    record = command.GetBuffer();
    // The pointer was passed by value, so this drops only this function's own reference; the
    // caller's pointer is unchanged.
    device = Common::shared_ptr<Core::Device>();
    return result;
}

// Maps the bare type code without looking at the medium. InterfaceTypeText builds on this and
// swaps in the SSD texts, so call that one when the whole record is at hand.
std::string DeviceTypeInterfaceText(Platform::BYTE deviceType) {
    switch (deviceType) {
    case 0: return ATTR_VALUE_INTERFACE_PARALLEL;
    case 1: return ATTR_VALUE_INTERFACE_SATA;
    case 2: return ATTR_VALUE_INTERFACE_SAS;
    case 3: return ATTR_VALUE_INTERFACE_SATA_LOGICAL;
    case 4: return ATTR_VALUE_INTERFACE_SAS_LOGICAL;
    case 5: return ATTR_VALUE_INTERFACE_EXPANDER;
    case 6: return ATTR_VALUE_INTERFACE_SEP;
    case 7: return ATTR_VALUE_INTERFACE_CONTROLLER;
    case 8: return ATTR_VALUE_INTERFACE_SMP;
    case 255: return ATTR_VALUE_INTERFACE_PHY_NOT_CONNECTED;
    default: return ATTR_VALUE_INTERFACE_UNKNOWN;
    }
}

std::string InterfaceTypeText(const PhysicalDriveRecord& record) {
    std::string text = DeviceTypeInterfaceText(DeviceType(record));
    // Works on the text rather than the code, so types 1 and 3 meet in one SSD text, as do 2 and
    // 4. For example, type 4 with dwRPM 1 first gives the logical SAS text and then leaves as SAS
    // SSD. Other types keep their text even when the solid-state test holds.
    if (IsSolidState(record)) {
        if (text == ATTR_VALUE_INTERFACE_SATA || text == ATTR_VALUE_INTERFACE_SATA_LOGICAL) {
            return ATTR_VALUE_INTERFACE_SATA_SSD;
        }
        if (text == ATTR_VALUE_INTERFACE_SAS || text == ATTR_VALUE_INTERFACE_SAS_LOGICAL) {
            return ATTR_VALUE_INTERFACE_SAS_SSD;
        }
    }
    return text;
}

std::string ProtocolText(const PhysicalDriveRecord& record) {
    // Matches the exact type code, so the logical types 3 and 4 get the "other" text here,
    // although DeviceTypeInterfaceText names them as SATA and SAS.
    switch (DeviceType(record)) {
    case 1: return ATTR_VALUE_PROTOCOL_SATA;
    case 2: return ATTR_VALUE_PROTOCOL_SAS;
    case 9: return ATTR_VALUE_PROTOCOL_NVME;
    default: return ATTR_VALUE_PROTOCOL_OTHER;
    }
}

std::string MediaTypeText(const PhysicalDriveRecord& record) {
    Platform::BYTE type = DeviceType(record);
    // Only types 1 and 2 need the solid-state test to choose between SSD and HDD. Type 9 is
    // reported as SSD without consulting the speed or the flags, and each remaining type is
    // "other".
    if (type == 1 || type == 2) {
        return IsSolidState(record) ? ATTR_VALUE_MEDIA_TYPE_SSD : ATTR_VALUE_MEDIA_TYPE_HDD;
    }
    return type == 9 ? ATTR_VALUE_MEDIA_TYPE_SSD : ATTR_VALUE_MEDIA_TYPE_OTHER;
}

std::string SmrSupportText(const PhysicalDriveRecord& record) {
    Platform::DWORD flags = Received(record).ValueOr(F::dwMiscDriveFlags, Platform::DWORD(0));
    // The tests run in a fixed order and the first set bit wins, so the order matters when several
    // are set: 0x1800 gives the HA text and 0x3000 the HM text. A record too short for the field
    // reads as 0 and gives the NONE text.
    if (flags & 0x800) {
        return ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HA;
    }
    if (flags & 0x1000) {
        return ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_HM;
    }
    if (flags & 0x2000) {
        return ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_DM;
    }
    return ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_NONE;
}

std::string LastFailureReasonText(Platform::BYTE reason) {
    struct Row {
        Platform::BYTE code;
        const char* text;
    };
    // The codes have gaps after 0x2B, 0x38, 0x42 and 0x83, so a row's position is not its code:
    // 0x30 stands at index 44. That is why each row carries its code and the table is searched
    // instead of indexed. A new row may go anywhere, but its code must be unique, because the
    // search stops at the first match.
    static const Row rows[] = {
    {0x00, ATTR_VALUE_LAST_FAILURE_REASON_NO_FAILURE},
    {0x01, ATTR_VALUE_LAST_FAILURE_REASON_INIT_REPLACEMENT_TOO_SMALL},
    {0x02, ATTR_VALUE_LAST_FAILURE_REASON_ERROR_ERASING_RIS},
    {0x03, ATTR_VALUE_LAST_FAILURE_REASON_ERROR_SAVING_RIS},
    {0x04, ATTR_VALUE_LAST_FAILURE_REASON_FAIL_DRIVE_COMMAND},
    {0x05, ATTR_VALUE_LAST_FAILURE_REASON_MARK_BAD_FAILED},
    {0x06, ATTR_VALUE_LAST_FAILURE_REASON_MARK_BAD_FAILED_IN_FINISH_REMAP},
    {0x07, ATTR_VALUE_LAST_FAILURE_REASON_TIMEOUT},
    {0x08, ATTR_VALUE_LAST_FAILURE_REASON_AUTOSENSE_FAILED},
    {0x09, ATTR_VALUE_LAST_FAILURE_REASON_MEDIUM_ERROR_1},
    {0x0A, ATTR_VALUE_LAST_FAILURE_REASON_MEDIUM_ERROR_2},
    {0x0B, ATTR_VALUE_LAST_FAILURE_REASON_NOT_READY_BAD_SENSE},
    {0x0C, ATTR_VALUE_LAST_FAILURE_REASON_NOT_READY},
    {0x0D, ATTR_VALUE_LAST_FAILURE_REASON_HARDWARE_ERROR},
    {0x0E, ATTR_VALUE_LAST_FAILURE_REASON_ABORTED_COMMAND},
    {0x0F, ATTR_VALUE_LAST_FAILURE_REASON_WRITE_PROTECTED},
    {0x10, ATTR_VALUE_LAST_FAILURE_REASON_SPIN_UP_FAILURE_IN_RECOVER},
    {0x11, ATTR_VALUE_LAST_FAILURE_REASON_REBUILD_WRITE_ERROR},
    {0x12, ATTR_VALUE_LAST_FAILURE_REASON_HOT_PLUG_REPLACEMENT_TOO_SMALL},
    {0x13, ATTR_VALUE_LAST_FAILURE_REASON_BUS_RESET_RECOVERY_ABORTED},
    {0x14, ATTR_VALUE_LAST_FAILURE_REASON_HOT_REMOVED},
    {0x15, ATTR_VALUE_LAST_FAILURE_REASON_INIT_REQUEST_SENSE_FAILED},
    {0x16, ATTR_VALUE_LAST_FAILURE_REASON_INIT_START_UNIT_FAILED},
    {0x17, ATTR_VALUE_LAST_FAILURE_REASON_INQUIRY_FAILED},
    {0x18, ATTR_VALUE_LAST_FAILURE_REASON_NON_DISK_DEVICE},
    {0x19, ATTR_VALUE_LAST_FAILURE_REASON_READ_CAPACITY_FAILED},
    {0x1A, ATTR_VALUE_LAST_FAILURE_REASON_INVALID_BLOCK_SIZE},
    {0x1B, ATTR_VALUE_LAST_FAILURE_REASON_HOT_PLUG_REQUEST_SENSE_FAILED},
    {0x1C, ATTR_VALUE_LAST_FAILURE_REASON_HOT_PLUG_START_UNIT_FAILED},
    {0x1D, ATTR_VALUE_LAST_FAILURE_REASON_WRITE_ERROR_AFTER_REMAP},
    {0x1E, ATTR_VALUE_LAST_FAILURE_REASON_INIT_RESET_RECOVERY_ABORTED},
    {0x1F, ATTR_VALUE_LAST_FAILURE_REASON_DEFERRED_WRITE_ERROR},
    {0x20, ATTR_VALUE_LAST_FAILURE_REASON_MISSING_IN_SAVE_RIS},
    {0x21, ATTR_VALUE_LAST_FAILURE_REASON_WRONG_REPLACE},
    {0x22, ATTR_VALUE_LAST_FAILURE_REASON_GDP_VPD_INQUIRY_FAILED},
    {0x23, ATTR_VALUE_LAST_FAILURE_REASON_GDP_MODE_SENSE_FAILED},
    {0x24, ATTR_VALUE_LAST_FAILURE_REASON_DRIVE_NOT_IN_48BIT_MODE},
    {0x25, ATTR_VALUE_LAST_FAILURE_REASON_HOT_PLUG_DRIVE_TYPE_MIX},
    {0x26, ATTR_VALUE_LAST_FAILURE_REASON_INIT_DRIVE_TYPE_MIX},
    {0x27, ATTR_VALUE_LAST_FAILURE_REASON_PROTOCOL_ADAPTER_FAILED},
    {0x28, ATTR_VALUE_LAST_FAILURE_REASON_FAULTY_ID_BAY_EMPTY},
    {0x29, ATTR_VALUE_LAST_FAILURE_REASON_FAULTY_ID_BAY_OCCUPIED},
    {0x2A, ATTR_VALUE_LAST_FAILURE_REASON_FAULTY_ID_INVALID_BAY},
    {0x2B, ATTR_VALUE_LAST_FAILURE_REASON_WRITE_RETRIES_FAILED},
    {0x30, ATTR_VALUE_LAST_FAILURE_REASON_INVALID_TARGET_TSH},
    {0x31, ATTR_VALUE_LAST_FAILURE_REASON_CHIM_HUNG_BUS},
    {0x32, ATTR_VALUE_LAST_FAILURE_REASON_HOT_PLUG_DOMAIN_VALIDATION_FAILED},
    {0x33, ATTR_VALUE_LAST_FAILURE_REASON_INIT_DOMAIN_VALIDATION_FAILED},
    {0x34, ATTR_VALUE_LAST_FAILURE_REASON_INIT_HOT_PLUG_PROBE_FAILED},
    {0x35, ATTR_VALUE_LAST_FAILURE_REASON_CHIM_SCAN_FAILED},
    {0x36, ATTR_VALUE_LAST_FAILURE_REASON_QUEUE_FULL_ON_ZERO},
    {0x37, ATTR_VALUE_LAST_FAILURE_REASON_SMART_ERROR_REPORTED},
    {0x38, ATTR_VALUE_LAST_FAILURE_REASON_PHY_RESET_FAILED},
    {0x40, ATTR_VALUE_LAST_FAILURE_REASON_ONLY_ONE_CTLR_CAN_SEE_DRIVE},
    {0x41, ATTR_VALUE_LAST_FAILURE_REASON_KC_VOLUME_FAILED},
    {0x42, ATTR_VALUE_LAST_FAILURE_REASON_UNEXPECTED_REPLACEMENT},
    {0x80, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE},
    {0x81, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_TOO_SMALL},
    {0x82, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_DRIVE_TYPE_MIX},
    {0x83, ATTR_VALUE_LAST_FAILURE_REASON_OFFLINE_ERASE_COMPLETE},
    };
    // A linear scan over a small fixed table. Code 0x2C, for example, matches no row and falls
    // through to the unknown text, whereas 0x00 has a row and means no failure.
    for (const Row& row : rows) {
        if (row.code == reason) {
            return row.text;
        }
    }
    return ATTR_VALUE_LAST_FAILURE_REASON_UNKNOWN;
}

// This converter and the two below differ only in their prefix, so a rate code added to
// LinkRateText appears in all three families at once.
std::string NegotiatedLinkRateText(Platform::BYTE code) {
    return LinkRateText("ATTR_VALUE_NEGOTIATED_LINK_RATE_", code);
}

std::string NegotiatedPhysicalLinkRateText(Platform::BYTE code) {
    return LinkRateText("ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_", code);
}

std::string MaximumLinkRateText(Platform::BYTE code) {
    return LinkRateText("ATTR_VALUE_MAXIMUM_LINK_RATE_", code);
}
