/*
 * Writes single fields of a drive record from text, driven by the table kFields.
 * SetDriveRecordField finds the row by name, tests that the record reaches the field's end, then
 * converts the value by the row's kind. A value is checked completely before its first byte is
 * written, so a failed call leaves the record as it was and puts the reason in error.
 */
#include "platform/sim/controller/drives/drive_record_fields.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace Sim {

namespace {

constexpr DriveFieldKind N = DriveFieldKind::Number;
constexpr DriveFieldKind T = DriveFieldKind::Text;
constexpr DriveFieldKind H = DriveFieldKind::HexBytes;

// Rows stand in rising offset order and do not overlap; the last one ends at 2543 + 8 = 2551,
// inside a 2,560-byte record. Some offsets are unaligned, such as the 8 bytes at 122, so values
// must not be stored through a wider pointer.
const DriveRecordField kFields[] = {
    {"wLogicalBlockSize", 2, 2, N},
    {"dwTotalBlocks", 4, 4, N},
    {"dwReservedBlocks", 8, 4, N},
    {"sDriveModel", 12, 40, T},
    {"sDriveSerialNumber", 52, 40, T},
    {"sDriveFirmwareRevision", 92, 8, T},
    {"bVelmarDriveStamped", 101, 1, N},
    {"bLastFailureReason", 102, 1, N},
    {"bDeviceFlags", 103, 1, N},
    {"bMoreDeviceFlags", 104, 1, N},
    {"bEvenMoreDeviceFlags", 107, 1, N},
    {"sPhysicalPort", 112, 2, T},
    {"bPhysicalBox", 114, 1, N},
    {"bPhysicalBay", 115, 1, N},
    {"dwRPM", 116, 4, N},
    {"bDeviceType", 120, 1, N},
    {"qwBIGTotalBlockCount", 122, 8, N},
    {"qwRISStartingLBA", 130, 8, N},
    {"dwRISSize", 138, 4, N},
    {"bWWID", 142, 20, H},
    {"wPHYCount", 194, 2, N},
    {"bBoxIndex", 1220, 1, N},
    {"bDKVSupport", 1221, 1, N},
    {"wExtraDeviceFlags", 1222, 2, N},
    {"bRedundantPathPresentMap", 1736, 1, N},
    {"bRedundantPathFailureMap", 1737, 1, N},
    {"bActivePathNumber", 1738, 1, N},
    {"bMultiPathPort", 1739, 16, T},
    {"bMultiPathBox", 1755, 8, H},
    {"sMinimumGoodFirmwareRevision", 1764, 8, T},
    {"bCurrentTemperature", 1792, 1, N},
    {"bTemperatureThreshold", 1793, 1, N},
    {"bMaximumTemperature", 1794, 1, N},
    {"bLogicalBlocksPerPhysicalBlock", 1795, 1, N},
    {"wPowerOnHours", 1858, 2, N},
    {"wPercentEnduranceUsed", 1860, 2, N},
    {"bDriveAuthentication", 1862, 1, N},
    {"bTesselCarrierAuthentication", 1863, 1, N},
    {"bTesselCarrierApplicationVersion", 1864, 1, N},
    {"bTesselCarrierBootloaderVersion", 1865, 1, N},
    {"bSanitizeEraseSupport", 1866, 1, N},
    {"bEncryptionFlags", 1867, 1, N},
    {"sEncryptionKeyName", 1868, 64, T},
    {"dwMiscDriveFlags", 1932, 4, N},
    {"wDriveEncryptionFlags", 1938, 2, N},
    {"wMaxOverwriteTime", 1940, 2, N},
    {"wMaxBlockEraseTime", 1942, 2, N},
    {"wMaxCryptoEraseTime", 1944, 2, N},
    {"bConnectorMode", 1946, 1, N},
    {"bConnectorInfo", 1947, 4, H},
    {"bLongConnectorName", 1951, 64, T},
    {"bDeviceUniqueID", 2015, 16, H},
    {"bLongBoxConnectorName", 2543, 8, T},
};

const DriveRecordField* FindField(const std::string& name) {
    for (const DriveRecordField& field : kFields) {
        // The match is exact, including case.
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

} // namespace

const DriveRecordField* DriveRecordFields(size_t& count) {
    count = sizeof(kFields) / sizeof(kFields[0]);
    return kFields;
}

bool SetDriveRecordField(Bytes& record, const std::string& name, const std::string& value,
                         std::string& error) {
    const DriveRecordField* field = FindField(name);
    if (field == nullptr) {
        error = "unknown record field '" + name + "'";
        return false;
    }
    if (record.size() < field->offset + field->width) {
        error = "record too short for '" + name + "'";
        return false;
    }
    uint8_t* at = record.data() + field->offset;
    switch (field->kind) {
    case DriveFieldKind::Number: {
        char* end = nullptr;
        errno = 0;
        // Base 0 reads a 0x prefix as hexadecimal and a leading 0 as octal, so "010" is 8.
        unsigned long long number = std::strtoull(value.c_str(), &end, 0);
        // Shifting a 64-bit value by 64 is undefined, so width 8 skips the comparison. For width
        // 2, 65,535 fits and 65,536 does not.
        const bool fits = field->width >= 8 || number < (1ull << (8 * field->width));
        // strtoull itself takes a minus sign and wraps the value, hence the test of the first
        // character. errno shows values beyond 64 bits, and end must have reached the terminator,
        // so "12x" fails.
        if (value.empty() || value[0] == '-' || errno != 0 || *end != '\0' || !fits) {
            error = "bad number '" + value + "' for '" + name + "'";
            return false;
        }
        // Low byte first: 0x1234 in width 2 becomes 0x34, 0x12.
        for (size_t i = 0; i < field->width; ++i) {
            at[i] = static_cast<uint8_t>(number >> (8 * i));
        }
        return true;
    }
    case DriveFieldKind::Text:
        if (value.size() > field->width) {
            error = "text longer than " + std::to_string(field->width) + " for '" + name + "'";
            return false;
        }
        // No terminator is added, so a short text written over a longer one leaves the old tail.
        std::memcpy(at, value.data(), value.size());
        return true;
    case DriveFieldKind::HexBytes: {
        // Parsed into its own buffer, so bad digits can't leave the record half written.
        Bytes bytes;
        if (!ParseHex(value, bytes) || bytes.size() > field->width) {
            error = "bad hex bytes '" + value + "' for '" + name + "'";
            return false;
        }
        std::memcpy(at, bytes.data(), bytes.size());
        return true;
    }
    }
    return false;
}

} // namespace Sim
} // namespace Platform
