// The catalogue as the dictionary builds it: the whole index, the layout rules
// every structure keeps, and spot offsets written out as plain numbers and
// checked both in the dictionary's rows and in the packed records.
#include "dictionary/records.h"
#include "dictionary/structure_dictionary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Dictionary::StructureDictionary;

// Compares the built catalogue with numbers kept here by hand: an index of names, field counts and
// sizes, and a table of spot offsets that is also held against the packed C++ records. Catalogue()
// fills one StructureDictionary on first use and the tests that need it share it read-only, with
// FindField turning a structure and field name into a row. The index walk covers order and
// gap-free layout, and the type checks tie sizes to element widths. The last test copies raw bytes
// into records, so a layout change has to agree between catalogue, records and these tables.
struct IndexRow {
    const char* name;
    uint64_t fields;
    uint64_t size;
};

// Every structure in dictionary order with its field count and size.
const IndexRow kIndex[] = {
    {"NO_PAYLOAD", 1, 512},
    {"DUMMY_PAYLOAD", 1, 512},
    {"CHAR_PAYLOAD", 1, 512},
    {"CLP_PASS_THROUGH_BUFFER", 2, 4352},
    {"ERASE_STATE", 9, 512},
    {"PHYSICAL_DRIVE_ERROR_LOG_ENTRY", 12, 20},
    {"PARALLEL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 7, 512},
    {"SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 7, 1536},
    {"SENSE_MNP_STATISTICS", 44, 512},
    {"SENSE_MNP_THRESHOLDS", 37, 160},
    {"SENSE_MNP_VIOLATIONS", 6, 512},
    {"MNP_PARAMETER_CONTROL", 44, 128},
    {"MIRROR_DRIVE_PAIR_INFO", 6, 1024},
    {"READ_WRITE_BUFFER", 1, 512},
    {"LOCK_MANAGEMENT_BUFFER", 1, 4},
    {"COLLECT_BUFFER_PAYLOAD", 1, 16384},
    {"NVRAM_PASS_THROUGH_PAYLOAD", 1, 256},
    {"FLASH_FBWC_PAYLOAD", 1, 49152},
    {"CLEAR_CONTROLLER_CONFIG", 3, 512},
    {"DDFF_HEADER", 12, 48},
    {"DDFF_STATUS", 17, 44},
    {"DDFF_REQUEST", 13, 112},
    {"DDFF_CTRL_INST", 12, 40},
    {"DDFF_SCSI_INST", 13, 40},
    {"CINDER_DDFF_FIXED", 3, 204},
    {"CINDER_DDFF_CHUNK", 1, 32768},
    {"SENSE_DEFERRED_UPDATE_STATUS", 2, 156},
    {"FLASH_DRIVE_TESSEL_CARRIER_PAYLOAD", 1, 32768},
    {"INJECT_FAULT", 15, 512},
    {"MARK_BAD_SECTOR", 4, 8},
    {"MESSAGE", 1, 256},
    {"REDUNDANT_CONTROLLER_PARAMETERS", 30, 512},
    {"MNP_DELAY", 2, 512},
    {"FLUSH_DISABLE_CACHE", 2, 512},
    {"LABEL_LOGICAL_DRIVE", 3, 512},
    {"REORDER_LOGICAL_DRIVES", 6, 512},
    {"SURFACE_STATUS", 35, 8192},
    {"MNP_STATUS", 4, 512},
    {"SURFACE_DELAY", 3, 512},
    {"IDENTIFY_CONTROLLER", 109, 1024},
    {"CONTROLLER_PARAMETERS", 58, 512},
    {"TRANSFER_DATA", 3, 5},
    {"CACHE_CONFIG_STATUS", 51, 512},
    {"LU_CACHE_SENSE", 14, 512},
    {"LU_CACHE_CREATE", 12, 512},
    {"LU_CACHE_STATS", 19, 512},
    {"LU_CACHE_RAM_INFO", 29, 512},
    {"SENSOR_INFO", 4, 1516},
    {"DRIVE_PARAMETERS", 3, 256},
    {"I2C_INFO", 4, 256},
    {"MCTP_INFO", 5, 256},
    {"ENCRYPTION_SET_MODE", 4, 512},
    {"ENCRYPTION_RETURN_TO_FACTORY", 5, 512},
    {"ENCRYPTION_LOCK_FIRMWARE", 4, 512},
    {"ENCRYPTION_PASSWORD", 5, 512},
    {"ENCRYPTION_VERIFY_PASSWORD", 3, 512},
    {"ENCRYPTION_LOCAL_KEK", 4, 512},
    {"ENCRYPTION_IKEK", 4, 512},
    {"ENCRYPTION_REKEY", 6, 512},
    {"ENCRYPTION_PASSWORD_RECOVERY", 2, 512},
    {"ENCRYPTION_GET_KEY", 2, 512},
    {"ENCRYPTION_GET_SERVER", 2, 512},
    {"ENCRYPTION_PASSWORD_RECOVERY_PARAMS", 5, 512},
    {"ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK", 3, 512},
    {"ENCRYPTION_SERVER_NAME", 2, 512},
    {"ENCRYPTION_RESCAN_KEYS", 1, 512},
    {"ENCRYPTION_BOOT_PASSWORD", 4, 512},
    {"ENCRYPTION_UNLOCK_VOLUMES", 3, 4096},
    {"ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT", 4, 512},
    {"ENCRYPTION_BOOT_PASSWORD_STATUS", 2, 512},
    {"ENCRYPTION_BOOT_STATUS", 3, 512},
    {"ENCRYPTION_PASSWORD_STATUS", 6, 512},
    {"ENCRYPTION_KEY_MANAGER_STATUS", 3, 512},
    {"ENCRYPTION_IKEK_STATUS", 4, 512},
    {"ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES", 9, 512},
    {"ENCRYPTION_LOCAL_KEK_CACHE", 6, 512},
    {"ENCRYPTION_ROLE_SERVICES", 5, 512},
    {"ENCRYPTION_ROLE_SERVICES_RESET", 3, 512},
    {"ENCRYPTION_DRIVE_FEATURES", 7, 512},
    {"ENCRYPTION_ROLE_ATTRIBUTES", 32, 512},
    {"DRIVE_PARAM_TABLE", 12, 16},
    {"LOGICAL_DRIVE_CONFIG", 70, 1024},
    {"IDENTIFY_LOGICAL_DRIVE", 12, 512},
    {"LOGICAL_DRIVE_STATUS", 50, 1536},
    {"PHYSICAL_DRIVE_STATUS", 78, 2560},
    {"TOTAL_BOARD_POWER", 1, 4},
    {"GET_POWER_MODE", 5, 17},
    {"SET_POWER_MODE", 1, 4},
    {"SET_SURVIVAL_MODE", 1, 1},
    {"MAINTENANCE_OPERATION", 8, 512},
    {"FAIL_PHYSICAL_DRIVE_OPERATION", 2, 512},
    {"RESET_SCSI_DEVICE_OPERATION", 3, 512},
    {"PHYSICAL_PORT_INFO", 3, 12},
    {"ADDITIONAL_PHYSICAL_PORT_INFO", 6, 32},
    {"MANAGED_CABLE_INFO", 5, 40},
    {"LONG_CONNECTOR_NAME", 1, 8},
    {"SUBSYSTEM_PARAMETERS", 43, 2048},
    {"BOX_INQUIRY_DATA", 10, 36},
    {"ALARM_STRUCTURE", 5, 21},
    {"PELIN_BACKPLANE_INFO", 5, 20},
    {"SENSE_BUS_PARAMETERS", 68, 1536},
    {"EXTERNAL_BOX_PARAMETERS", 10, 512},
    {"VOLUME_PROFILE_DATA", 9, 1740},
    {"VOLUME_PROFILE_DATA_TOTAL", 3, 24368},
    {"SENSE_EXPANSION_ABILITY", 8, 512},
    {"SCSI_STANDARD_INQUIRY_DATA", 7, 256},
    {"SCSI_DEVICE_INFORMATION", 6, 256},
    {"SCSI_VELMAR_INQUIRY_DATA", 5, 256},
    {"PASS_THROUGH_SPECIAL_INQUIRY", 25, 802},
    {"NOTIFY_ON_EVENT", 14, 512},
    {"LOCAL_NVRAM_ERROR", 5, 12},
    {"MOLTRA_LOCAL_NVRAM", 26, 1024},
    {"MIRELO_LOCAL_NVRAM", 28, 8192},
    {"PMS_RECORD", 29, 5464},
    {"PMS_VOLUME_DATA", 27, 320},
    {"PMS_PHYSICAL_DATA", 8, 52},
    {"MANUFACTURING_DATA", 6, 66},
    {"PERFORM_DEVICE_MANAGEMENT_BUFFER", 2, 8},
    {"SENSE_FEATURE_STARTING_HEADER", 3, 4},
    {"SENSE_FEATURE_PAGE_HEADER", 3, 4},
    {"SENSE_FEATURE_PAGE_1_CACHE_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_1_CACHE_SUB_PAGE_2_LU_CACHE", 8, 23},
    {"SENSE_FEATURE_PAGE_2_RAID_SUB_PAGE_1", 6, 12},
    {"SENSE_FEATURE_PAGE_3_BACKUP_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_4_BACKGROUND_SUB_PAGE_1", 4, 7},
    {"SENSE_FEATURE_PAGE_4_BACKGROUND_SUB_PAGE_2_ERASE", 3, 6},
    {"SENSE_FEATURE_PAGE_5_CONNECTIVITY_SUB_PAGE_1", 5, 8},
    {"SENSE_FEATURE_PAGE_6_DRIVE_SUB_PAGE_1", 4, 7},
    {"SENSE_FEATURE_PAGE_7_ENCRYPTION_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_8_IO_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_9_POWER_MANAGEMENT_SUB_PAGE_1", 3, 6},
    {"SENSE_FEATURE_PAGE_A_SOFTWARE_RAID_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_B_BALDRIK_SUB_PAGE_1", 2, 5},
    {"SENSE_FEATURE_PAGE_C_MISC_SUB_PAGE_1", 6, 9},
    {"SENSE_FEATURE_PAGE_D_NVME_SUB_PAGE_1", 4, 8},
    {"SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_2_PERFORM_DEVICE_MGMT", 3, 9},
    {"SENSE_FEATURE", 2, 512},
    {"SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_3_OOB_COMMAND", 5, 9},
    {"SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_4_ID_CONTROLLER", 2, 8},
};

// One dictionary per test binary, built once through the catalogue.
const StructureDictionary& Catalogue() {
    // The static is initialised by the first test that asks, so the tests work in any order or
    // alone. It is an object of its own, separate from the dictionary that
    // BuildStructureDictionary fills, and callers get a const reference, so no test can add rows
    // and upset the counts another one expects.
    static std::unique_ptr<StructureDictionary> dictionary = [] {
        std::unique_ptr<StructureDictionary> built(new StructureDictionary());
        built->AddCatalogue();
        return built;
    }();
    return *dictionary;
}

// Returns the first row that belongs to the structure and has exactly this field name, or null
// when either is unknown. The structure has to be part of the match because field names repeat:
// logicalDriveParamTable is at 30 in LOGICAL_DRIVE_CONFIG and at 6 in IDENTIFY_LOGICAL_DRIVE. The
// pointer goes into the dictionary's own row, so the dictionary must outlive its use.
const Dictionary::DictionaryField* FindField(const StructureDictionary& dictionary,
                                             const char* structure, const char* field) {
    int64_t index = dictionary.FindStructure(structure);
    // FindStructure gives -1 for an unknown name. Testing the index here skips the scan in that
    // case and keeps the cast to unsigned below from turning -1 into a huge index.
    for (uint64_t i = 0; index >= 0 && i < dictionary.FieldCount(); ++i) {
        const Dictionary::DictionaryField& row = dictionary.Field(i);
        if (row.structureIndex == static_cast<uint64_t>(index) && std::strcmp(row.name, field) == 0) {
            return &row;
        }
    }
    return nullptr;
}

TEST(Catalogue, BuildsEveryStructureOfTheIndexInOrder) {
    const StructureDictionary& dictionary = Catalogue();
    // Both counts are asserted, not just expected, because the loop below indexes kIndex by the
    // dictionary's count. A longer dictionary would otherwise read past the end of the table.
    ASSERT_EQ(sizeof(kIndex) / sizeof(kIndex[0]), 139u);
    ASSERT_EQ(dictionary.StructureCount(), 139u);
    EXPECT_EQ(dictionary.FieldCount(), 1498u);

    // Kept outside the loop over structures, so the walk goes once through the field table and
    // each structure starts where the one before it stopped. That is what makes the order of the
    // rows part of the check, not only their number.
    uint64_t field = 0;
    for (uint64_t s = 0; s < dictionary.StructureCount(); ++s) {
        SCOPED_TRACE(kIndex[s].name);
        EXPECT_STREQ(dictionary.Structure(s).name, kIndex[s].name);
        EXPECT_EQ(dictionary.Structure(s).size, kIndex[s].size);

        // Its rows are contiguous, start at 0 and follow each other with no gap
        // or overlap up to the structure's size.
        uint64_t count = 0;
        uint64_t end = 0;
        // A structure's run ends at the first row with another structureIndex. A row filed out of
        // order stops the walk there, and later structures then count too few fields.
        for (; field < dictionary.FieldCount() && dictionary.Field(field).structureIndex == s; ++field) {
            // The running end is the only offset accepted for the next row. In
            // ENCRYPTION_RETURN_TO_FACTORY the rows 0+4, 4+64, 68+16 and 84+4 bring it to 88, so
            // the fifth and last row must start at 88 and hold 424 bytes to reach 512.
            EXPECT_EQ(dictionary.Field(field).offset, end) << dictionary.Field(field).name;
            // An empty row would pass the offset checks unnoticed, since it leaves the running end
            // where it was.
            EXPECT_GT(dictionary.Field(field).size, 0u) << dictionary.Field(field).name;
            end += dictionary.Field(field).size;
            ++count;
        }
        EXPECT_EQ(count, kIndex[s].fields);
        EXPECT_EQ(end, kIndex[s].size);
    }
    // Rows left over here would belong to no structure in the expected order, which the
    // per-structure counts alone do not rule out for rows after the last one.
    EXPECT_EQ(field, dictionary.FieldCount());
}

TEST(Catalogue, ArrayFieldsHoldWholeElementsOfTheirType) {
    // An array's size over its element's width is its element count: the
    // width comes from the type text, a structure type's from its own row.
    const StructureDictionary& dictionary = Catalogue();
    // These are the types FindStructure cannot resolve: the scalar type texts, and three nested
    // records that have no row of their own in the index. Their widths are therefore stated here,
    // and RecordSizesAndNestedOrder holds the three record widths against sizeof. A new nested
    // record without a catalogue row needs an entry in this table.
    const std::pair<const char*, uint64_t> kWidths[] = {
        {"BYTE", 1}, {"WORD", 2}, {"DWORD", 4}, {"QWORD", 8}, {"RESERVED", 1},
        {"char", 1}, {"portName", 2}, {"activeLongPortName", 8}, {"SCSI_DEVICE_INFO", 8}};
    for (uint64_t i = 0; i < dictionary.FieldCount(); ++i) {
        const Dictionary::DictionaryField& row = dictionary.Field(i);
        std::string type = row.type;
        // The length test comes first because size() - 3 would wrap around for a shorter text and
        // compare would throw. "BYTE []" has 7 characters, so the suffix is compared at position 4
        // and "BYTE" remains as the element type.
        bool array = type.size() > 3 && type.compare(type.size() - 3, 3, " []") == 0;
        if (array) {
            type.resize(type.size() - 3);
        }
        uint64_t width = 0;
        for (const auto& known : kWidths) {
            if (type == known.first) {
                width = known.second;
            }
        }
        // Zero means the table above had no match, so the type has to be a structure of the
        // catalogue.
        if (width == 0) {
            int64_t nested = dictionary.FindStructure(type.c_str());
            ASSERT_GE(nested, 0) << row.name << " has unknown type " << row.type;
            // A nested structure has to come before the one that contains it. The strict
            // comparison also rejects a structure that names itself as a field type.
            ASSERT_LT(static_cast<uint64_t>(nested), row.structureIndex) << "nested type added later";
            width = dictionary.Structure(nested).size;
        }
        SCOPED_TRACE(row.name);
        if (array) {
            // For internalPortInfo in SUBSYSTEM_PARAMETERS, 96 bytes over the 12 of
            // PHYSICAL_PORT_INFO give 8 elements with no remainder. A remainder would mean that
            // the size or the element type of the row is wrong.
            EXPECT_EQ(row.size % width, 0u);
        } else {
            // Without the array mark the row is one element, so a multiple of the width is not
            // enough.
            EXPECT_EQ(row.size, width);
        }
    }
}

TEST(Catalogue, DropsTheTypePrefixAndMarksArrays) {
    const StructureDictionary& dictionary = Catalogue();
    struct Case {
        const char* structure;
        const char* field;
        const char* type;
    };
    // The cases cover scalars, arrays, reserved bytes and nested records. The last one shows that
    // the type text, not the letter in front of the field name, decides the width:
    // wOffsetToPhysicalDriveEraseState is a DWORD, and the spot table gives it 4 bytes at offset
    // 0.
    const Case kCases[] = {
        {"IDENTIFY_CONTROLLER", "dwDrivePresentMap", "DWORD"},
        {"IDENTIFY_CONTROLLER", "pbBigDrivePresentMap", "BYTE []"},
        {"IDENTIFY_CONTROLLER", "sFamilyID", "char []"},
        {"IDENTIFY_CONTROLLER", "bReserved115", "RESERVED"},
        {"LOGICAL_DRIVE_CONFIG", "reserved1", "RESERVED []"}, // an array of one
        {"LOGICAL_DRIVE_CONFIG", "logicalDriveParamTable", "DRIVE_PARAM_TABLE"},
        {"LU_CACHE_STATS", "qwReadCacheHits", "QWORD"},
        {"PHYSICAL_DRIVE_STATUS", "bMultiPathPort", "portName []"},
        {"PHYSICAL_DRIVE_STATUS", "bLongConnectorName", "activeLongPortName []"},
        {"SCSI_STANDARD_INQUIRY_DATA", "deviceInfo", "SCSI_DEVICE_INFO"},
        {"SENSE_FEATURE_PAGE_1_CACHE_SUB_PAGE_1", "PageHeader", "SENSE_FEATURE_PAGE_HEADER"},
        {"SUBSYSTEM_PARAMETERS", "internalPortInfo", "PHYSICAL_PORT_INFO []"},
        {"ERASE_STATE", "wOffsetToPhysicalDriveEraseState", "DWORD"},
    };
    for (const Case& c : kCases) {
        const Dictionary::DictionaryField* row = FindField(dictionary, c.structure, c.field);
        // Asserted because the next line dereferences the row; a misspelt name ends the test here
        // instead of crashing it.
        ASSERT_NE(row, nullptr) << c.structure << "." << c.field;
        EXPECT_STREQ(row->type, c.type) << c.structure << "." << c.field;
    }
}

// One field seen from three sides: what the compiler made of the packed record, what is stated
// here by hand, and, through the two names, the row in the dictionary. The stated numbers are the
// reference for the other two, so a shift made in both the record and the catalogue still shows
// up.
struct Spot {
    const char* structure;
    const char* field;
    std::size_t recordOffset; // offsetof on the packed record
    std::size_t recordSize;   // sizeof of the record's member
    uint64_t offset;          // as stated
    uint64_t size;
};

// A macro is needed because the same two names serve as text for the dictionary lookup and as
// tokens for offsetof and sizeof. SPOT(TRANSFER_DATA, transfer_count, 3, 2) becomes the two
// strings, the compiler's offset and size, then 3 and 2. A name the record lacks does not compile,
// and one the catalogue lacks fails at run time, so both must use the same spelling, down to
// DDFFREquest in SENSE_DEFERRED_UPDATE_STATUS.
#define SPOT(Structure, Field, Offset, Size) \
    Spot{#Structure, #Field, offsetof(Dictionary::Structure, Field), sizeof(Dictionary::Structure::Field), Offset, Size}

// Offsets the readers and the simulator depend on, as literal numbers.
const Spot kSpots[] = {
    // Controller identity and parameters.
    SPOT(IDENTIFY_CONTROLLER, dwDrivePresentMap, 18, 4),
    SPOT(IDENTIFY_CONTROLLER, pbBigDrivePresentMap, 54, 16),
    SPOT(IDENTIFY_CONTROLLER, wOffsetToExtendedDrivePresentMap, 162, 2),
    SPOT(IDENTIFY_CONTROLLER, pbBigNonDiskMap, 86, 16),
    SPOT(IDENTIFY_CONTROLLER, dwTotalStructureLength, 196, 4),
    SPOT(IDENTIFY_CONTROLLER, dwFixedStructureLength, 240, 4),
    SPOT(IDENTIFY_CONTROLLER, sFirmwareCompileTimeStamp, 244, 24),
    SPOT(IDENTIFY_CONTROLLER, wPCIDeviceID, 365, 2),
    SPOT(IDENTIFY_CONTROLLER, wPCIVendorID, 367, 2),
    SPOT(IDENTIFY_CONTROLLER, sFamilyID, 389, 32),
    SPOT(IDENTIFY_CONTROLLER, reserved1, 421, 603),
    SPOT(CONTROLLER_PARAMETERS, dwTotalStructureLength, 188, 4),
    SPOT(CONTROLLER_PARAMETERS, dwRTCSecond, 252, 4),
    SPOT(REDUNDANT_CONTROLLER_PARAMETERS, dwFixedStructureLength, 146, 4),
    SPOT(TRANSFER_DATA, transfer_count, 3, 2),
    // Cache and power.
    SPOT(CACHE_CONFIG_STATUS, wOffsetToExtendedCacheDisabledMap, 9, 2),
    SPOT(CACHE_CONFIG_STATUS, bErrorLog, 48, 160),
    SPOT(CACHE_CONFIG_STATUS, dwCacheFailureMap, 211, 4),
    SPOT(LU_CACHE_STATS, qwReadCacheHits, 8, 8),
    SPOT(LU_CACHE_STATS, dwLoadFailures, 72, 4),
    // Logical drives.
    SPOT(LOGICAL_DRIVE_CONFIG, qwBigBlocksInLogicalDrive, 16, 8),
    SPOT(LOGICAL_DRIVE_CONFIG, logicalDriveParamTable, 30, 16),
    SPOT(IDENTIFY_LOGICAL_DRIVE, logicalDriveParamTable, 6, 16),
    SPOT(LOGICAL_DRIVE_STATUS, pwBigRemapCount, 555, 256),
    SPOT(LOGICAL_DRIVE_STATUS, dwFixedStructureLength, 1044, 4),
    SPOT(VOLUME_PROFILE_DATA_TOTAL, dwStartDate, 24360, 4),
    // Surface analysis and erase.
    SPOT(SURFACE_STATUS, pdwBigCurrentBlock, 718, 512),
    SPOT(SURFACE_STATUS, dwOffsetToExtendedInitializationPercentComplete, 1442, 4),
    SPOT(ERASE_STATE, wOffsetToPhysicalDriveEraseState, 0, 4),
    SPOT(ERASE_STATE, wOffsetToLogicalDriveEraseState, 4, 4),
    SPOT(ERASE_STATE, wMaximumPhysicalDevicesSupported, 8, 2),
    // Physical drives.
    SPOT(PHYSICAL_DRIVE_STATUS, bActivePathNumber, 1738, 1),
    SPOT(PHYSICAL_DRIVE_STATUS, bMultiPathPort, 1739, 16),
    SPOT(PHYSICAL_DRIVE_STATUS, bLongConnectorName, 1951, 64),
    SPOT(SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG, PhysicalDriveErrorLogEntries, 8, 1280),
    SPOT(MAINTENANCE_OPERATION, pbMaintenanceFlags, 8, 256),
    SPOT(MAINTENANCE_OPERATION, wOffsetToExtendedMaintenanceFlags, 264, 2),
    // Buses, ports and boxes.
    SPOT(SENSE_BUS_PARAMETERS, boxInquiryData, 0, 36),
    SPOT(SENSE_BUS_PARAMETERS, alarmData, 107, 21),
    SPOT(SENSE_BUS_PARAMETERS, wSEPDeviceNumbers, 341, 32),
    SPOT(SENSE_BUS_PARAMETERS, bActivePathNumber, 425, 1),
    SPOT(SENSE_BUS_PARAMETERS, bMultiPathPort, 426, 16),
    SPOT(SENSE_BUS_PARAMETERS, pelinBackplaneInfo, 1190, 20),
    SPOT(SENSE_BUS_PARAMETERS, bLongConnectorName, 1210, 64),
    SPOT(SUBSYSTEM_PARAMETERS, internalPortInfo, 496, 96),
    SPOT(SUBSYSTEM_PARAMETERS, managedCableInfo, 1260, 320),
    // Encryption.
    SPOT(ENCRYPTION_RETURN_TO_FACTORY, dwAction, 0, 4),
    SPOT(ENCRYPTION_RETURN_TO_FACTORY, bKEK, 4, 64),
    SPOT(ENCRYPTION_RETURN_TO_FACTORY, bPassword, 68, 16),
    SPOT(ENCRYPTION_RETURN_TO_FACTORY, dwRole, 84, 4),
    SPOT(ENCRYPTION_PASSWORD_RECOVERY_PARAMS, bQuestion, 20, 256),
    SPOT(ENCRYPTION_PASSWORD_RECOVERY_PARAMS, bAnswer, 276, 64),
    SPOT(ENCRYPTION_ROLE_ATTRIBUTES, bRoleValue9, 184, 1),
    SPOT(ENCRYPTION_ROLE_ATTRIBUTES, reserved1, 204, 308),
    // Deferred drive-update image.
    SPOT(CINDER_DDFF_FIXED, DDFFStatus, 48, 44),
    SPOT(CINDER_DDFF_FIXED, DDFFRequest, 92, 112),
    SPOT(SENSE_DEFERRED_UPDATE_STATUS, DDFFREquest, 44, 112),
    SPOT(DDFF_STATUS, bScsiTargetId, 36, 1),
    SPOT(DDFF_STATUS, bScsiBus, 37, 1),
    SPOT(DDFF_STATUS, bScsiLun, 38, 1),
    SPOT(DDFF_CTRL_INST, bCommandLength, 23, 1),
    SPOT(DDFF_SCSI_INST, bCDBLength, 23, 1),
    // Inquiry, NVRAM and performance records.
    SPOT(PASS_THROUGH_SPECIAL_INQUIRY, standardInquiryResponse, 14, 256),
    SPOT(PASS_THROUGH_SPECIAL_INQUIRY, deviceInformationResponse, 280, 256),
    SPOT(PASS_THROUGH_SPECIAL_INQUIRY, velmarInquiryResponse, 546, 256),
    SPOT(MOLTRA_LOCAL_NVRAM, ErrorLog, 138, 192),
    SPOT(MOLTRA_LOCAL_NVRAM, wChecksum, 1022, 2),
    SPOT(MIRELO_LOCAL_NVRAM, ErrorLog, 138, 192),
    SPOT(MIRELO_LOCAL_NVRAM, wChecksum1, 1022, 2),
    SPOT(MIRELO_LOCAL_NVRAM, wChecksum2, 8190, 2),
    SPOT(MANUFACTURING_DATA, bRevision, 50, 1),
    // Sense feature pages.
    SPOT(SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_2_PERFORM_DEVICE_MGMT, dwDetailBitsSupported, 5, 4),
    SPOT(SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_4_ID_CONTROLLER, bFlags1, 4, 4),
    SPOT(SENSE_FEATURE, Pages, 4, 508),
    // Payload buffers.
    SPOT(CLP_PASS_THROUGH_BUFFER, bResponse, 256, 4096),
    SPOT(FLASH_FBWC_PAYLOAD, ARRAY, 0, 49152),
};

#undef SPOT

TEST(Catalogue, SpotOffsetsInTheDictionaryAndTheRecords) {
    const StructureDictionary& dictionary = Catalogue();
    // The record is compared before the row is looked up, so a failure tells which side moved: the
    // first two checks point to the packed record, the last two to the catalogue.
    for (const Spot& spot : kSpots) {
        SCOPED_TRACE(std::string(spot.structure) + "." + spot.field);
        EXPECT_EQ(spot.recordOffset, spot.offset);
        EXPECT_EQ(spot.recordSize, spot.size);
        const Dictionary::DictionaryField* row = FindField(dictionary, spot.structure, spot.field);
        // A missing row ends the whole test, so spots after it go unchecked until the name is
        // found again.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->offset, spot.offset);
        EXPECT_EQ(row->size, spot.size);
    }
}

TEST(Catalogue, RecordSizesAndNestedOrder) {
    // These sizes hold only while the records are packed. IDENTIFY_CONTROLLER has a four-byte map
    // at 18, which natural alignment would push to 20, moving what follows. Sizes such as 5 and 17
    // likewise leave no room for padding at the end.
    EXPECT_EQ(sizeof(Dictionary::IDENTIFY_CONTROLLER), 1024u);
    EXPECT_EQ(sizeof(Dictionary::TRANSFER_DATA), 5u);
    EXPECT_EQ(sizeof(Dictionary::GET_POWER_MODE), 17u);
    EXPECT_EQ(sizeof(Dictionary::SET_SURVIVAL_MODE), 1u);
    EXPECT_EQ(sizeof(Dictionary::LOCK_MANAGEMENT_BUFFER), 4u);
    EXPECT_EQ(sizeof(Dictionary::SENSE_MNP_THRESHOLDS), 160u);
    EXPECT_EQ(sizeof(Dictionary::MNP_PARAMETER_CONTROL), 128u);
    EXPECT_EQ(sizeof(Dictionary::VOLUME_PROFILE_DATA_TOTAL), 24368u);
    // These three have no row in the index, so nothing else in the catalogue states their size.
    // The widths used for their arrays in the element test rest on these lines.
    EXPECT_EQ(sizeof(Dictionary::portName), 2u);
    EXPECT_EQ(sizeof(Dictionary::activeLongPortName), 8u);
    EXPECT_EQ(sizeof(Dictionary::SCSI_DEVICE_INFO), 8u);

    // SENSE_FEATURE is entered between sub-pages 2 and 3 of page E.
    const StructureDictionary& dictionary = Catalogue();
    EXPECT_EQ(dictionary.FindStructure("SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_2_PERFORM_DEVICE_MGMT"), 135);
    // Many earlier names begin with SENSE_FEATURE, so getting 136 also shows that the lookup
    // compares whole names and not just a prefix. The positions count from 0, which puts the last
    // of the 139 structures at 138.
    EXPECT_EQ(dictionary.FindStructure("SENSE_FEATURE"), 136);
    EXPECT_EQ(dictionary.FindStructure("SENSE_FEATURE_PAGE_E_COMMAND_SUB_PAGE_3_OOB_COMMAND"), 137);
}

TEST(Catalogue, RecordsReadLittleEndianValuesInPlace) {
    // A reply written byte by byte at the stated offsets reads back through
    // the record's fields, including unaligned ones.
    unsigned char reply[1024] = {};
    // Lowest byte first, so the four bytes read as 0x84030201. They all differ, which exposes a
    // swapped order, and the last one sets the top bit, so a signed or narrowed field would show
    // as well.
    const unsigned char map[4] = {0x01, 0x02, 0x03, 0x84};
    std::memcpy(reply + 18, map, 4);
    reply[162] = 0x34;
    reply[163] = 0x12;
    // First and last byte of the 16-byte map: 54 and 54 + 15 = 69. Marking both ends catches a map
    // that is shifted or too short.
    reply[54] = 0xA5;
    reply[69] = 0x5A;
    Dictionary::IDENTIFY_CONTROLLER record;
    // The copy takes as many bytes as the record has, so the buffer must be at least that long;
    // both are 1024. Nothing is converted on the way, so the expected values hold on a
    // little-endian machine.
    std::memcpy(&record, reply, sizeof(record));
    // Packed fields are copied out before comparing: a reference to an
    // unaligned field is not allowed.
    const uint32_t presentMap = record.dwDrivePresentMap;
    const uint16_t extendedOffset = record.wOffsetToExtendedDrivePresentMap;
    EXPECT_EQ(presentMap, 0x84030201u);
    EXPECT_EQ(extendedOffset, 0x1234u);
    // Single bytes have no alignment to break, so these elements can be compared in place without
    // a copy.
    EXPECT_EQ(record.pbBigDrivePresentMap[0], 0xA5u);
    EXPECT_EQ(record.pbBigDrivePresentMap[15], 0x5Au);

    // Arrays of nested records hold their elements back to back: path n of
    // the port names starts at 1739 + 2n.
    unsigned char drive[2560] = {};
    // Port 3 starts at 1739 + 6 = 1745 and takes two bytes. Connector name 7 starts at 1951 + 56 =
    // 2007, in the last of eight elements of 8 bytes, so a wrong element width would miss it by a
    // long way.
    drive[1739 + 2 * 3] = '2';
    drive[1739 + 2 * 3 + 1] = 'E';
    drive[1951 + 8 * 7] = 'C';
    Dictionary::PHYSICAL_DRIVE_STATUS status;
    std::memcpy(&status, drive, sizeof(status));
    // A port name fills both of its bytes and has no terminator. The explicit length keeps the
    // string from running on into port 4.
    EXPECT_EQ(std::string(status.bMultiPathPort[3].name, 2), "2E");
    EXPECT_EQ(status.bLongConnectorName[7].name[0], 'C');
}

} // namespace
