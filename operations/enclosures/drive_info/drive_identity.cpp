/*
 * Turns the identify-physical-drive record held by the visit into identity, size and capability
 * attributes on the drive. PublishSizeAndIdentity runs the main sequence and takes the block count
 * from visit.totalBlocks, so that must be filled beforehand; TotalBlockCount derives such a count
 * from the record. PublishBootTarget does not read the record: it compares the unique id attribute
 * that PublishDriveUniqueId writes, and so has to run after it. Rows that are skipped for a zero
 * or unsupported value leave the drive's attribute as it was.
 */
#include "operations/enclosures/drive_info/drive_identity.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "operations/enclosures/drive_info/drive_connection.h"
#include "operations/enclosures/drive_info/location_and_capacity.h"
#include "operations/enclosures/drive_info/ris_reader.h"
#include "sysmod/identification/capability_flags.h"

#include <cstring>

namespace Operations {
namespace DriveInfo {

namespace {

// These are compared with FieldHex results, so their lengths must stay at two digits per byte
// read: 32 for the 16-byte unique id and 16 for the 8-byte WWID. With another length the
// comparison could not match.
const char kZeroUniqueId[] = "00000000000000000000000000000000";
const char kZeroWwid[] = "0000000000000000";

std::string Unsigned(std::uint32_t value) {
    return Common::NumberToString<unsigned int>(value);
}

// ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO, off when the library
// loads; switched by the capability-mask write.
bool ReadControllerInfoFromDrivesEnabled() {
    // The switch is found by name in the table; a name that is not in the table counts as off.
    const Interface::SysMod::CapabilityMaskSwitch* switches = Interface::SysMod::CapabilityMaskSwitches();
    for (std::size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        if (std::strcmp(switches[i].name, ATTR_NAME_CAPABILITY_MASK_READ_PDRIVE_CONTROLLER_INFO) == 0) {
            return Interface::SysMod::IsCapabilityMaskSwitchOn(switches[i]);
        }
    }
    return false;
}

// The first `count` bytes of an array field as hex digits (bytes the reply
// does not hold read as 0).
template <class T>
std::string FieldHex(const DriveFields& fields, const Dictionary::FieldAt<Dictionary::PHYSICAL_DRIVE_STATUS, T>& field,
                     std::size_t count) {
    // The buffer bounds the loop, but the conversion below uses count itself, so count must not
    // exceed 32. The callers pass 16 and 8.
    unsigned char bytes[32] = {};
    for (std::size_t i = 0; i < count && i < sizeof(bytes); ++i) {
        bytes[i] = fields.ByteOf(field, i);
    }
    return Common::BytesToHexString(bytes, count, "");
}

// The update flag is written on each call, also as false when no minimum is known; the minimum
// itself is written only when there is one.
void PublishFirmwareVerdict(DriveVisit& visit) {
    const FirmwareVerdict verdict =
        MinimumGoodFirmware(visit.fields.Text(F::sDriveModel), visit.fields.Text(F::sDriveFirmwareRevision),
                            visit.fields.Text(F::sMinimumGoodFirmwareRevision));
    SetIfNotEmpty(visit.drive, ATTR_NAME_MIN_GOOD_FIRMWARE_REVISION, Core::AttributeValue(verdict.minimum));
    SetBoolean(visit.drive, ATTR_NAME_DRIVE_REQUIRES_FW_UPDATE, verdict.requiresUpdate);
}

void PublishTemperatures(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // A byte the reply does not hold reads as 0 and is not written.
    const Platform::BYTE current = visit.fields.Get(F::bCurrentTemperature);
    // For the current temperature 0xFF is skipped as well as 0. The threshold and the maximum
    // below leave out only 0.
    if (current != 0 && current != 0xFF) {
        SetDirect(drive, ATTR_NAME_CURRENT_TEMPERATURE, Core::AttributeValue(current));
    }
    const Platform::BYTE threshold = visit.fields.Get(F::bTemperatureThreshold);
    if (threshold != 0) {
        SetDirect(drive, ATTR_NAME_TEMPERATURE_THRESHOLD, Core::AttributeValue(threshold));
    }
    const Platform::BYTE maximum = visit.fields.Get(F::bMaximumTemperature);
    if (maximum != 0) {
        SetDirect(drive, ATTR_NAME_MAXIMUM_TEMPERATURE, Core::AttributeValue(maximum));
    }
}

// With the capability switch off no reader is created and RIS_VALID is not touched. An invalid
// sector changes only RIS_VALID: the creating-controller attributes keep what an earlier valid
// read wrote, so they mean something only while RIS_VALID is true.
void PublishReservedInformationSector(DriveVisit& visit) {
    if (!ReadControllerInfoFromDrivesEnabled()) {
        return;
    }
    Core::Device& drive = visit.drive;
    PhysicalDriveRISReader reader(drive);
    if (reader.IsValid()) {
        SetDirect(drive, ATTR_NAME_CREATING_CONTROLLER_SERIAL_NUMBER,
                  Core::AttributeValue(reader.GetCreatingControllerSerialNumber()));
        SetDirect(drive, ATTR_NAME_CREATING_CONTROLLER_DRIVE_BOX,
                  Core::AttributeValue(static_cast<unsigned char>(reader.GetCreatingControllerDriveBox())));
        SetDirect(drive, ATTR_NAME_CREATING_CONTROLLER_DRIVE_BAY,
                  Core::AttributeValue(static_cast<unsigned char>(reader.GetCreatingControllerDriveBay())));
        SetDirect(drive, ATTR_NAME_CREATING_CONTROLLER_DRIVE_INDEX,
                  Core::AttributeValue(static_cast<unsigned char>(reader.GetCreatingControllerDriveIndex())));
        SetDirect(drive, ATTR_NAME_RIS_VALID, Core::AttributeValue(ATTR_VALUE_RIS_VALID_TRUE));
    } else {
        SetDirect(drive, ATTR_NAME_RIS_VALID, Core::AttributeValue(ATTR_VALUE_RIS_VALID_FALSE));
    }
}

} // namespace

// The table is a function-local static, so the returned reference stays valid after the call.
// MinimumGoodFirmware compares the model exactly, which makes the blanks inside the text
// significant.
const FirmwareSpecialCase& MinimumFirmwareSpecialCase() {
    // One drive model whose first revisions predate its minimum good one.
    static const FirmwareSpecialCase special = {
        "ATA     QDM1000NEUTRAL", {"QA01", "QA02", "QA03"}, "QA04"};
    return special;
}

void PublishDriveUniqueId(DriveVisit& visit) {
    const std::string id = FieldHex(visit.fields, F::bDeviceUniqueID, 16);
    if (id != kZeroUniqueId) {
        SetIfNotEmpty(visit.drive, ATTR_NAME_DRIVE_UNIQUE_ID, Core::AttributeValue(id));
    }
}

std::uint64_t TotalBlockCount(const DriveVisit& visit) {
    const Platform::DWORD total = visit.fields.Get(F::dwTotalBlocks);
    // The 32-bit field at its maximum says that the count does not fit. Without large-drive
    // support the same value is returned as it stands, 4294967295 blocks.
    if (visit.largeDrives && total == 0xFFFFFFFFu) {
        return visit.fields.Get(F::qwBIGTotalBlockCount);
    }
    return total;
}

FirmwareVerdict MinimumGoodFirmware(const std::string& model, const std::string& firmware,
                                    const std::string& minimum) {
    FirmwareVerdict verdict;
    const std::string trimmedModel = Common::TrimString(model);
    const std::string trimmedFirmware = Common::TrimString(firmware);
    std::string good = Common::TrimString(minimum);
    // The special case is used only when the record brings no minimum. With the listed model and
    // firmware QA02, good becomes QA04 and an update is required; with QA04, which is not an old
    // revision, the empty verdict is returned.
    if (good.empty()) {
        const FirmwareSpecialCase& special = MinimumFirmwareSpecialCase();
        bool old = false;
        for (const char* revision : special.oldRevisions) {
            old = old || trimmedFirmware == revision;
        }
        if (trimmedModel != special.model || !old) {
            return verdict;
        }
        good = special.goodRevision;
    }
    // From here a minimum exists, from the record or from the special case. The comparison is
    // textual, not numeric: A9 is not below A10, because '9' is greater than '1' at the second
    // byte. An empty firmware text is below every minimum.
    verdict.minimum = good;
    // Byte-wise: the first differing byte decides, a proper prefix is less.
    verdict.requiresUpdate = trimmedFirmware.compare(good) < 0;
    return verdict;
}

void PublishSizeAndIdentity(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const DriveFields& fields = visit.fields;
    SetIfNotEmpty(drive, ATTR_NAME_TOTAL_BLOCKS, Core::AttributeValue(Common::FormatUnsignedDecimal(visit.totalBlocks)));
    SetIfNotEmpty(drive, ATTR_NAME_RIS_BLOCKS, Core::AttributeValue(Unsigned(fields.Get(F::dwReservedBlocks))));
    const Platform::WORD blockSize = fields.Get(F::wLogicalBlockSize);
    SetIfNotEmpty(drive, ATTR_NAME_BLOCK_SIZE, Core::AttributeValue(Unsigned(blockSize)));
    // GetMarketingBlocks receives only the device, not the record, so it can see this visit's
    // sizes only because the rows above have already stored them. Moved further up, it would meet
    // the values of an earlier visit.
    SetIfNotEmpty(drive, ATTR_NAME_MARKETING_BLOCKS, Core::AttributeValue(GetMarketingBlocks(drive)));
    SetIfNotEmpty(drive, ATTR_NAME_LOCATION_HINT,
                  Core::AttributeValue(GetDriveLocationHint(visit.owningController, drive)));
    // The field is an exponent of two: 3 with 512-byte logical blocks gives 8 x 512 = 4096, and 0
    // gives the logical size itself. The modulo keeps the shift below the 32 bits of the operand,
    // since a wider shift is undefined.
    const std::uint32_t nativeBlockSize =
        (std::uint32_t(1) << (fields.Get(F::bLogicalBlocksPerPhysicalBlock) % 32)) * blockSize;
    SetIfNotEmpty(drive, ATTR_NAME_NATIVE_BLOCK_SIZE, Core::AttributeValue(Unsigned(nativeBlockSize)));
    SetIfNotEmpty(drive, ATTR_NAME_DRIVE_MODEL, Core::AttributeValue(fields.Text(F::sDriveModel)));
    SetIfNotEmpty(drive, ATTR_NAME_SERIAL_NUMBER, Core::AttributeValue(fields.Text(F::sDriveSerialNumber)));
    PublishFirmwareVerdict(visit);
    const std::string wwid = FieldHex(fields, F::bWWID, 8);
    if (wwid != kZeroWwid) {
        SetIfNotEmpty(drive, ATTR_NAME_WWID, Core::AttributeValue(wwid));
    }
    SetIfNotEmpty(drive, ATTR_NAME_FIRMWARE_REVISION, Core::AttributeValue(fields.Text(F::sDriveFirmwareRevision)));
    SetIfNotEmpty(drive, ATTR_NAME_STAMPED,
                  Core::AttributeValue(fields.Get(F::bVelmarDriveStamped) != 0 ? ATTR_VALUE_STAMPED_YES
                                                                              : ATTR_VALUE_STAMPED_NO));
    SetIfNotEmpty(drive, ATTR_NAME_LAST_FAILURE_REASON,
                  Core::AttributeValue(LastFailureReasonText(fields.Get(F::bLastFailureReason))));
    SetIfNotEmpty(drive, ATTR_NAME_PHY_COUNT, Core::AttributeValue(Unsigned(fields.Get(F::wPHYCount))));
    const Platform::DWORD rpm = fields.Get(F::dwRPM);
    const Platform::BYTE deviceType = fields.Get(F::bDeviceType);
    // Values 0 and 1 are not published as speeds. The rest is rounded to the nearest hundred by
    // integer division: 7199 becomes 7249 / 100 * 100 = 7200.
    if (rpm > 1 && deviceType <= 2) {
        SetIfNotEmpty(drive, ATTR_NAME_ROTATIONAL_SPEED, Core::AttributeValue(Unsigned((rpm + 50) / 100 * 100)));
    }
    // NCQ is looked at for device type 1 only, and the enabled bit only counts on a capable drive;
    // otherwise the enabled attribute is not written.
    if (deviceType == 1) {
        const Platform::BYTE flags = fields.Get(F::bEvenMoreDeviceFlags);
        const bool capable = (flags & 0x40) != 0;
        SetBoolean(drive, ATTR_NAME_NCQ_CAPABLE, capable);
        if (capable) {
            SetBoolean(drive, ATTR_NAME_NCQ_ENABLED, (flags & 0x80) != 0);
        }
    }
    PublishMultiDomainStatus(visit);
    const Platform::WORD extra = fields.Get(F::wExtraDeviceFlags);
    SetBoolean(drive, ATTR_NAME_UNSUPPORTED_CONFIG_MEMBER, (extra & 0x0040) != 0);
    PublishTemperatures(visit);
    if (ControllerEquals(visit.arrayController, ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED,
                         ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE)) {
        SetBoolean(drive, ATTR_NAME_RPI_CAPABLE, (extra & 0x4000) != 0);
    }
    PublishReservedInformationSector(visit);
}

void PublishBootTarget(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // The primary boot volume attribute gates both comparisons, so a controller that has only a
    // secondary one marks nothing. Leaving early without a unique id keeps an empty id text from
    // being compared at all.
    if (!visit.arrayController || !visit.arrayController->HasAttribute(ATTR_NAME_BOOT_VOLUME_PRIMARY) ||
        !drive.HasAttribute(ATTR_NAME_DRIVE_UNIQUE_ID)) {
        return;
    }
    const std::string id = drive.GetAttributeText(ATTR_NAME_DRIVE_UNIQUE_ID);
    // This is an exact text match, so the controller's boot volume texts must have the same form
    // as the hex text from FieldHex, including the case of the digits.
    if (id == ControllerText(visit.arrayController, ATTR_NAME_BOOT_VOLUME_PRIMARY) ||
        id == ControllerText(visit.arrayController, ATTR_NAME_BOOT_VOLUME_SECONDARY)) {
        SetDirect(drive, ATTR_NAME_BOOT_TARGET, Core::AttributeValue(ATTR_VALUE_BOOT_TARGET_TRUE));
    }
}

} // namespace DriveInfo
} // namespace Operations
