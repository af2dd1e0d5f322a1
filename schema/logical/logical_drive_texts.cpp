/*
 * Turns raw logical-drive fields into attribute texts and tests whether two logical drives are
 * halves of one split mirror. RaidLevelText and LogicalDriveStatusText depend only on their
 * arguments and keep no state. IsSplitMirrorPartner works on device attributes alone, and its
 * helpers compare the RAID attribute with the same constants that RaidLevelText returns, so the
 * two must stay in step. Its checks run in order and leave at the first mismatch.
 */
#include "schema/logical/logical_drive_texts.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "dictionary/received_record.h"
#include "foundation/conversions.h"
#include "schema/logical/logical_devices.h"

std::string RaidLevelText(std::uint8_t faultTolerance, std::uint8_t dataDistributionMode,
                          std::uint16_t drivesConsumed) {
    switch (faultTolerance) {
    case 0: return ATTR_VALUE_RAID_0;
    case 1: return ATTR_VALUE_RAID_4;
    // Exactly one consumed drive selects RAID 1; any other count, 0 included, selects RAID 10.
    case 2: return drivesConsumed == 1 ? ATTR_VALUE_RAID_1 : ATTR_VALUE_RAID_10;
    // Distribution mode 2 picks the single-group level: (3, 2) gives RAID 5, while (3, 1) gives
    // RAID 50. Case 5 splits RAID 6 and 60 the same way.
    case 3: return dataDistributionMode == 2 ? ATTR_VALUE_RAID_5 : ATTR_VALUE_RAID_50;
    case 4: return ATTR_VALUE_RAID_51;
    case 5: return dataDistributionMode == 2 ? ATTR_VALUE_RAID_6 : ATTR_VALUE_RAID_60;
    case 6:
        // Here a mode other than 2 yields no level at all, instead of a second level as in cases 3
        // and 5.
        if (dataDistributionMode != 2) {
            return std::string();
        }
        return drivesConsumed > 2 ? ATTR_VALUE_RAID_10ADM : ATTR_VALUE_RAID_1ADM;
    default: return std::string();
    }
}

std::string LogicalDriveStatusText(const Common::copy_ptr<Dictionary::LOGICAL_DRIVE_STATUS>& status) {
    namespace F = Dictionary::Fields::LOGICAL_DRIVE_STATUS;
    // The position is the bUnitStatus code, so entries must not be reordered or removed. The two
    // UNKNOWN entries at 16 and 17 keep later codes in place: 18 is RPI_IN_PROGRESS and the last,
    // 27, is UNSUPPORTED_ON_THIS_CONTROLLER.
    static const char* const texts[] = {
        ATTR_VALUE_STATUS_OK,
        ATTR_VALUE_STATUS_FAILED,
        ATTR_VALUE_STATUS_NOT_CONFIGURED,
        ATTR_VALUE_STATUS_INTERIM_RECOVERY,
        ATTR_VALUE_STATUS_READY_FOR_RECOVERY,
        ATTR_VALUE_STATUS_RECOVERING,
        ATTR_VALUE_STATUS_WRONG_DRIVE_REPLACED,
        ATTR_VALUE_STATUS_DRIVE_IMPROPERLY_CONNECTED,
        ATTR_VALUE_STATUS_HARDWARE_IS_OVERHEATING,
        ATTR_VALUE_STATUS_HARDWARE_HAS_OVERHEATED,
        ATTR_VALUE_STATUS_EXPANDING,
        ATTR_VALUE_STATUS_NOT_YET_AVAILABLE,
        ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION,
        ATTR_VALUE_STATUS_DISABLED_FROM_SCSI_ID_CONFLICT,
        ATTR_VALUE_STATUS_EJECTED,
        ATTR_VALUE_STATUS_ERASE_IN_PROGRESS,
        ATTR_VALUE_STATUS_UNKNOWN,
        ATTR_VALUE_STATUS_UNKNOWN,
        ATTR_VALUE_STATUS_RPI_IN_PROGRESS,
        ATTR_VALUE_STATUS_RPI_QUEUED,
        ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY,
        ATTR_VALUE_STATUS_PLAINTEXT_VOLUME_REJECTED_IN_ENCRYPTING_MODE,
        ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION,
        ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING,
        ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF,
        ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED,
        ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED,
        ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER,
    };
    Dictionary::ReceivedRecord<Dictionary::LOGICAL_DRIVE_STATUS> received(
        status.Bytes(), static_cast<std::size_t>(status.ByteSize()));
    // A missing status byte becomes 0 and therefore selects the first text, ATTR_VALUE_STATUS_OK.
    std::uint8_t code = received.ValueOr(F::bUnitStatus, std::uint8_t(0));
    std::uint8_t flags = received.ValueOr(F::bUnitFlags, std::uint8_t(0));
    // Codes from 28 up lie past the table and read as unknown. Holding the text as std::string
    // makes the comparison below one of contents, not of pointers.
    std::string text = code < sizeof(texts) / sizeof(texts[0]) ? texts[code] : ATTR_VALUE_STATUS_UNKNOWN;
    // The flag only refines an OK status; a failed drive with bit 7 set still reads as failed.
    if (text == ATTR_VALUE_STATUS_OK && (flags & 0x80) != 0) {
        return ATTR_VALUE_STATUS_ERASE_IN_PROGRESS;
    }
    return text;
}

namespace {

// Absence on either side counts as a mismatch, so two drives that both lack the attribute do not
// pass.
bool CarriedByBothAndEqual(const Core::Device& a, const Core::Device& b, const char* name) {
    return a.HasAttribute(name) && b.HasAttribute(name) &&
           a.GetAttributeText(name) == b.GetAttributeText(name);
}

bool IsStriped(const Core::Device& drive) {
    return drive.GetAttributeText(ATTR_NAME_RAID) == ATTR_VALUE_RAID_0;
}

// The ADM levels are not counted as mirrored here.
bool IsMirrored(const Core::Device& drive) {
    std::string raid = drive.GetAttributeText(ATTR_NAME_RAID);
    return raid == ATTR_VALUE_RAID_1 || raid == ATTR_VALUE_RAID_10;
}

} // namespace

bool IsSplitMirrorPartner(const Core::Device& a, Common::shared_ptr<Core::Device> controller,
                          const Core::Device& b) {
    // 1. Two different logical drives.
    if (Schema::LogicalDrive::GetDriveNumber(a) == Schema::LogicalDrive::GetDriveNumber(b)) {
        return false;
    }
    // 2. They name each other.
    if (!a.HasAttribute(ATTR_NAME_SIGNATURE_OTHER) ||
        b.GetAttributeText(ATTR_NAME_SIGNATURE) != a.GetAttributeText(ATTR_NAME_SIGNATURE_OTHER) ||
        !a.HasAttribute(ATTR_NAME_SIGNATURE) ||
        b.GetAttributeText(ATTR_NAME_SIGNATURE_OTHER) != a.GetAttributeText(ATTR_NAME_SIGNATURE)) {
        return false;
    }
    // 3. Striped with striped, or striped with mirrored under n-way mirroring.
    bool nWay = controller && controller->AttributeEquals(ATTR_NAME_NWAY_MIRRORING_ENABLED,
                                                          ATTR_VALUE_NWAY_MIRRORING_ENABLED_TRUE);
    // Without a controller nWay is false, which leaves striped with striped as the one accepted
    // pairing.
    bool qualifies = (IsStriped(a) && IsStriped(b)) || (nWay && IsStriped(a) && IsMirrored(b)) ||
                     (nWay && IsMirrored(a) && IsStriped(b));
    if (!qualifies) {
        return false;
    }
    // 4. Equal sizes, a mirrored drive's halved under n-way mirroring.
    std::int64_t blocksA = Common::ParseInt64(a.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS));
    std::int64_t blocksB = Common::ParseInt64(b.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS));
    // The pairing test lets at most one drive be mirrored, so at most one size is halved: a
    // mirrored drive of 2000 blocks matches a striped one of 1000.
    if (nWay && IsMirrored(a)) {
        blocksA /= 2;
    }
    if (nWay && IsMirrored(b)) {
        blocksB /= 2;
    }
    if (blocksA != blocksB) {
        return false;
    }
    // 5. The same geometry.
    for (const char* name : {ATTR_NAME_STRIPE_SIZE, ATTR_NAME_SECTORS, ATTR_NAME_ARRAY_ACCELERATOR,
                             ATTR_NAME_DATA_OFFSET}) {
        if (!CarriedByBothAndEqual(a, b, name)) {
            return false;
        }
    }
    // 6-8. Encryption, when the controller encrypts.
    if (!controller || !controller->AttributeEquals(ATTR_NAME_ENCRYPTION_ENABLED,
                                                    ATTR_VALUE_ENCRYPTION_ENABLED_TRUE)) {
        return true;
    }
    if (!CarriedByBothAndEqual(a, b, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION)) {
        return false;
    }
    // Looking at one drive is enough, since the check above proved both values equal.
    if (a.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION) != ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON) {
        return true;
    }
    // 9. The encryption progress.
    for (const char* name :
         {ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT, ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT,
          ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING,
          ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING,
          ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING}) {
        if (!CarriedByBothAndEqual(a, b, name)) {
            return false;
        }
    }
    // 10. Volatile data keys on neither, or equal on both.
    const char* keys = ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE;
    // The case of neither drive carrying the keys needs its own test because CarriedByBothAndEqual
    // rejects it. Keys on just one drive fail both halves.
    return (!a.HasAttribute(keys) && !b.HasAttribute(keys)) || CarriedByBothAndEqual(a, b, keys);
}
