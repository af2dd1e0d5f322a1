/*
 * Translates the security, wear and firmware-download bits of the identify record into attributes
 * on the drive. The four functions each read visit.fields and write visit.drive without sharing
 * results, so they need no order among themselves. They treat values from earlier visits
 * differently: encryption key states and write buffer modes are removed when they no longer hold,
 * authentication is rewritten in both of its branches, and the wear details stay untouched when
 * the record marks them as not valid.
 */
#include "operations/enclosures/drive_info/drive_security.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"

#include <cstdint>

namespace Operations {
namespace DriveInfo {

namespace {

// One row of a flag table: the bit mask, the attribute it controls and that attribute's own TRUE
// text.
struct FlagRow {
    std::uint32_t mask;
    const char* name;
    const char* trueValue;
};

} // namespace

void PublishAuthentication(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const Platform::BYTE carrier = visit.fields.Get(F::bTesselCarrierAuthentication);
    const Platform::BYTE code = visit.fields.Get(F::bDriveAuthentication);
    // A carrier byte of 0 means that authentication does not apply, and both statuses say so
    // whatever the drive's code is.
    if (carrier != 0) {
        // FAIL is the starting value for codes without a text of their own, such as 5. The two
        // results are independent: carrier 2 with code 0x80 gives an OK drive behind a carrier
        // without communication.
        const char* driveStatus = ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL;
        if (code == 0) {
            driveStatus = ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT0;
        } else if (code == 1) {
            driveStatus = ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_FAIL_RESULT1;
        } else if (code == 0x80) {
            driveStatus = ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_OK;
        }
        SetIfNotEmpty(drive, ATTR_NAME_DRIVE_AUTHENTICATION_STATUS, Core::AttributeValue(driveStatus));
        const char* carrierStatus = ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL;
        if (carrier == 1) {
            carrierStatus = ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK;
        } else if (carrier == 2) {
            carrierStatus = ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NO_COMMUNICATION;
        }
        SetIfNotEmpty(drive, ATTR_NAME_CARRIER_AUTHENTICATION_STATUS, Core::AttributeValue(carrierStatus));
    } else {
        SetIfNotEmpty(drive, ATTR_NAME_CARRIER_AUTHENTICATION_STATUS,
                      Core::AttributeValue(ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK));
        SetIfNotEmpty(drive, ATTR_NAME_DRIVE_AUTHENTICATION_STATUS,
                      Core::AttributeValue(ATTR_VALUE_DRIVE_AUTHENTICATION_STATUS_NOT_APPLICABLE_OK));
    }
    // The versions are written outside the branch, so they also appear when authentication does
    // not apply.
    SetIfNotEmpty(drive, ATTR_NAME_CARRIER_APPLICATION_VERSION,
                  Core::AttributeValue(Common::FormatByteDecimal(
                      visit.fields.Get(F::bTesselCarrierApplicationVersion))));
    SetIfNotEmpty(drive, ATTR_NAME_CARRIER_BOOTLOADER_VERSION,
                  Core::AttributeValue(Common::FormatByteDecimal(
                      visit.fields.Get(F::bTesselCarrierBootloaderVersion))));
}

void PublishIdentifyWear(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    const Platform::WORD extra = visit.fields.Get(F::wExtraDeviceFlags);
    const bool valid = (extra & 0x0400) != 0;
    SetBoolean(drive, ATTR_NAME_EXINFO_SUPPORTED, valid);
    // Only the supported flag is refreshed for a record without valid wear data; the other wear
    // attributes are left alone.
    if (!valid) {
        return;
    }
    const Platform::WORD hours = visit.fields.Get(F::wPowerOnHours);
    const Platform::WORD endurance = visit.fields.Get(F::wPercentEnduranceUsed);
    const bool trip = (extra & 0x0200) != 0;
    SetIfNotEmpty(drive, ATTR_NAME_EXINFO_POWER_ON_HOURS,
                  Core::AttributeValue(Common::NumberToString<unsigned int>(hours)));
    SetBoolean(drive, ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, trip);
    // The low 15 bits hold hundredths of a percent and the top bit is the separate log-full flag
    // read at the end. For example 0x89C4 is 2500 hundredths, so 25 percent used, with the log
    // full.
    const double used = (endurance & 0x7FFF) / 100.0;
    SetIfNotEmpty(drive, ATTR_NAME_EXINFO_SSD_UTILIZATION, Core::AttributeValue(Common::NumberToString<double>(used)));
    // No projection is made after a wear-out trip. Zero use or zero hours must stay out too,
    // because either would put a zero divisor into the formula below.
    if (!trip && used > 0.0 && hours != 0) {
        const double capped = used > 100.0 ? 100.0 : used;
        // Assumes that wear goes on at its average rate so far: 25 percent in 600 hours is 1
        // percent a day, which leaves about 75 days. Capping use at 100 percent keeps the result
        // from going negative.
        const double days = (100.0 - capped) / ((capped / hours) * 24.0);
        // At most 99.99 / (0.01 / 65535 x 24) days: within 32 bits.
        SetIfNotEmpty(drive, ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT,
                      Core::AttributeValue(Common::NumberToString<unsigned int>(
                          static_cast<unsigned int>(days))));
        // The warning tests the unrounded value while the published number drops its fraction:
        // 56.4 days is shown as 56 but raises no warning.
        SetBoolean(drive, ATTR_NAME_EXINFO_HAS_56DAY_WARNING, days <= 56.0);
        // The warnings are bands of use: below 95 percent none, from 95 to below 98 the 5-percent
        // text, from 98 the 2-percent text.
        const char* warning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT;
        if (capped < 95.0) {
            warning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE;
        } else if (capped >= 98.0) {
            warning = ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT;
        }
        SetIfNotEmpty(drive, ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING, Core::AttributeValue(warning));
    }
    SetBoolean(drive, ATTR_NAME_EXINFO_LOG_FULL, (endurance & 0x8000) != 0);
}

void PublishEncryption(DriveVisit& visit) {
    Core::Device& drive = visit.drive;
    // Removal has to come first, since the code below only ever sets these to true and a cleared
    // state would otherwise remain. The needs-key, has-key and NVRAM-key attributes have no entry
    // in the bit table below, so here they are only removed.
    static const char* const removed[] = {
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_NEEDS_KEY,
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_KEY,
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY,
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_NVRAM_KEY,
        ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING,
        ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK,
        ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND,
        ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_KVRT_CONNECTION_ISSUE,
    };
    for (const char* name : removed) {
        drive.RemoveAttribute(name);
    }
    const Platform::BYTE errors = visit.fields.Get(F::bEncryptionFlags);
    const bool encrypted = (visit.fields.Get(F::dwMiscDriveFlags) & 0x02) != 0;
    if (errors != 0 && encrypted) {
        // The index is the bit number, and null entries are bits that publish nothing. Flags of
        // 0x24 have bits 2 and 5 set and so report a bad key and a KEK that could not be
        // decrypted.
        static const char* const flagged[8] = {
            nullptr,
            nullptr,
            ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_HAS_BAD_KEY,
            nullptr,
            ATTR_NAME_ENCRYPTION_ENABLED_DRIVE_KEY_SAVE_PENDING,
            ATTR_NAME_ENCRYPTION_UNABLE_TO_DECRYPT_KEK,
            ATTR_NAME_ENCRYPTION_KEK_NOT_FOUND,
            ATTR_NAME_ENCRYPTION_KEK_NOT_RETRIEVED_FROM_KVRT_CONNECTION_ISSUE,
        };
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (flagged[bit] != nullptr && (errors >> bit & 1u) != 0) {
                SetBoolean(drive, flagged[bit], true);
            }
        }
    }
    SetBoolean(drive, ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE, encrypted);
    if (encrypted) {
        SetIfNotEmpty(drive, ATTR_NAME_ENCRYPTION_DRIVE_KEY_NAME,
                      Core::AttributeValue(Common::TrimString(visit.fields.Text(F::sEncryptionKeyName))));
    }
    // These two flags are written for unencrypted drives as well, unlike the key name.
    const Platform::WORD keyFlags = visit.fields.Get(F::wDriveEncryptionFlags);
    SetBoolean(drive, ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE, (keyFlags & 0x08) != 0);
    SetBoolean(drive, ATTR_NAME_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP, (keyFlags & 0x10) != 0);
}

void PublishWriteBufferModes(DriveVisit& visit) {
    static const FlagRow modes[] = {
        {0x04, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D, ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_D_TRUE},
        {0x08, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E, ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_E_TRUE},
        {0x10, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7, ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_7_TRUE},
        {0x20, ATTR_NAME_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5, ATTR_VALUE_DRIVE_SUPPORTS_WRITE_BUFFER_MODE_5_TRUE},
    };
    const std::uint32_t misc = visit.fields.Get(F::dwMiscDriveFlags);
    // Each mode is either set or removed on every call: flags of 0x14 set modes D and 7 and remove
    // E and 5.
    for (const FlagRow& mode : modes) {
        if ((misc & mode.mask) != 0) {
            SetDirect(visit.drive, mode.name, Core::AttributeValue(mode.trueValue));
        } else {
            visit.drive.RemoveAttribute(mode.name);
        }
    }
}

} // namespace DriveInfo
} // namespace Operations
