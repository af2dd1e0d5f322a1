// Backup power status and the backup processor's state, from the cache
// configuration status.
#include "operations/controllers/info/controller_info_workers.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "operations/controllers/info/worker_fields.h"
#include "operations/controllers/info/worker_support.h"
#include "schema/array_controller.h"

namespace Operations {
namespace ControllerInfo {

namespace {

// Each attribute that ReadBackupPowerStatus publishes. A new one must be added here too, or its
// old value would survive on a controller that no longer reports backup status.
const char* const kBackupAttributes[] = {
    ATTR_NAME_BACKUP_POWER_STATUS,           ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
    ATTR_NAME_LAST_BACKUP_TIME,              ATTR_NAME_LAST_RESTORE_TIME,
    ATTR_NAME_QUILL_BACKUP_VERSION_MAJOR,    ATTR_NAME_QUILL_BACKUP_VERSION_MINOR,
    ATTR_NAME_BACKUP_HARDWARE_ERROR,         ATTR_NAME_QUILL_BACKUP_PRESERVATION_ENABLE,
    ATTR_NAME_QUILL_BACKUP_PRESERVATION_SET,
};

// The status code is the index, so the order of the table is the meaning of the codes: 0 is
// uninitialized, 3 is charged, 7 is failure. A code of 8 or more gives an empty text instead of
// reading past the table.
std::string BackupPowerStatusText(Platform::BYTE status) {
    static const char* const texts[] = {
        ATTR_VALUE_BACKUP_POWER_STATUS_UNINITIALIZED, ATTR_VALUE_BACKUP_POWER_STATUS_DISCONNECTED,
        ATTR_VALUE_BACKUP_POWER_STATUS_CHARGING,      ATTR_VALUE_BACKUP_POWER_STATUS_CHARGED,
        ATTR_VALUE_BACKUP_POWER_STATUS_NOT_CHARGED,   ATTR_VALUE_BACKUP_POWER_STATUS_HOT_REMOVED,
        ATTR_VALUE_BACKUP_POWER_STATUS_CHARGE_TIMEOUT, ATTR_VALUE_BACKUP_POWER_STATUS_FAILURE,
    };
    return status < sizeof(texts) / sizeof(texts[0]) ? texts[status] : std::string();
}

// No error for 0; else the lowest set bit of the low byte; high bits alone
// are an unknown error.
std::string BackupHardwareErrorText(Platform::WORD error) {
    // Indexed by bit number. The loop below runs over eight bits without checking the table size,
    // so the table must keep eight entries in bit order.
    static const char* const texts[] = {
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_NOT_RESPONDING,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_REGION_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_ENABLE_PROTECTION_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_FLASH_CLEANUP_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_SET_PRESERVATION_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHARGE_START_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_CHECK_PRESERVATION_ERROR,
        ATTR_VALUE_BACKUP_HARDWARE_ERROR_NAND_ERASE_ERROR,
    };
    if (error == 0) {
        return ATTR_VALUE_BACKUP_HARDWARE_ERROR_NO_ERROR;
    }
    // With 0x0006 bits 1 and 2 are set and the region error is returned, since bit 1 is met first.
    // With 0x0100 no bit of the loop matches and the unknown error is returned.
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (error & (1u << bit)) {
            return texts[bit];
        }
    }
    return ATTR_VALUE_BACKUP_HARDWARE_ERROR_UNKNOWN_ERROR;
}

} // namespace

void ReadBackupPowerStatus(Schema::ArrayController& controller, const CacheReply& cache) {
    using namespace Workers;
    namespace F = Dictionary::Fields::CACHE_CONFIG_STATUS;
    // Cleared before the support check, so that the early return leaves none of these attributes
    // behind.
    for (const char* name : kBackupAttributes) {
        controller.RemoveAttribute(name);
    }
    // This attribute comes from BACKUP_STATUS, which ReadSplitCacheSupport publishes. That reader
    // has to run first, or this one would decide on a missing or outdated answer.
    if (!controller.IsAttributeTrue(ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED)) {
        return;
    }
    // Holds both preservation flags, published last: bit 0 is enable and bit 1 is set. A value of
    // 0x02 therefore gives enable false and set true.
    Platform::BYTE flags = FieldOf(cache, F::bQuillBackupFlags);
    SetValue(controller, ATTR_NAME_BACKUP_POWER_STATUS,
             BackupPowerStatusText(FieldOf(cache, F::bBackupPowerStatus)));
    SetValue(controller, ATTR_NAME_TOTAL_NUMBER_OF_BACKUPS,
             Common::NumberToString<unsigned short>(FieldOf(cache, F::wTotalNumberOfBackups)));
    SetValue(controller, ATTR_NAME_LAST_BACKUP_TIME,
             Common::NumberToString<unsigned int>(FieldOf(cache, F::dwLastBackupTime)));
    SetValue(controller, ATTR_NAME_LAST_RESTORE_TIME,
             Common::NumberToString<unsigned int>(FieldOf(cache, F::dwLastRestoreTime)));
    SetValue(controller, ATTR_NAME_QUILL_BACKUP_VERSION_MAJOR,
             Common::FormatByteDecimal(FieldOf(cache, F::bQuillBackupProcessorVersionMajor)));
    SetValue(controller, ATTR_NAME_QUILL_BACKUP_VERSION_MINOR,
             Common::FormatByteDecimal(FieldOf(cache, F::bQuillBackupProcessorVersionMinor)));
    SetValue(controller, ATTR_NAME_BACKUP_HARDWARE_ERROR,
             BackupHardwareErrorText(FieldOf(cache, F::wBackupHardwareError)));
    PublishBoolean(controller, ATTR_NAME_QUILL_BACKUP_PRESERVATION_ENABLE, (flags & 0x01) != 0);
    PublishBoolean(controller, ATTR_NAME_QUILL_BACKUP_PRESERVATION_SET, (flags & 0x02) != 0);
}

} // namespace ControllerInfo
} // namespace Operations
