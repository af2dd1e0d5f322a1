// Cache support, status, sizes and ratio of an array controller.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/list.h"
#include "operations/controllers/battery_status_text.h"
#include "operations/controllers/info/controller_info_readers.h"
#include "schema/array_controller.h"

#include <cstdint>
#include <string>

namespace Operations {
namespace ControllerInfo {

namespace {

namespace C = Dictionary::Fields::CACHE_CONFIG_STATUS;
namespace I = Dictionary::Fields::IDENTIFY_CONTROLLER;
namespace S = Dictionary::Fields::SUBSYSTEM_PARAMETERS;

// The cache features of page 1 and the write cache without a battery, page 3.
const FeatureBit SPLIT_CACHE = {ATTR_NAME_HAS_SPLITCACHE, 1, 1, 0, 1, LegacyFlags::EvenMore, 13};
const FeatureBit SPLIT_CACHE_READ_ALLOCATION_ERROR = {
    ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR, 1, 1, 0, 0, LegacyFlags::EvenMore, 26};
const FeatureBit BACKUP_STATUS[] = {
    {ATTR_NAME_BACKUP_POWER_AND_QUILL_BACKUP_STATUS_SUPPORTED, 1, 1, 0, 4, LegacyFlags::None, 0}};
const FeatureBit NO_BATTERY_WRITE_CACHE[] = {
    {ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE, 3, 1, 0, 0, LegacyFlags::YetMore, 27}};

// std::uint64_t may be unsigned long on some platforms; the cast makes the argument match the
// conversion's template type on all of them.
std::string Decimal(std::uint64_t value) {
    return Common::NumberToString<unsigned long long>(static_cast<unsigned long long>(value));
}

// The state a disable code gives; CACHE_PROBLEM rows set problem.
std::string DisableCodeState(Platform::WORD code, bool& problem) {
    // Reset on entry, so the caller gets a defined answer for every code. Only codes 0, 17 and 18
    // turn it on.
    problem = false;
    switch (code) {
    // Code 0 is a real disable reason here, not the absence of one. ReadCacheStatus overrides it
    // when the cache is dirty.
    case 0:
        problem = true;
        return ATTR_VALUE_CACHE_STATE_DISABLED_WRONG_BOARD;
    case 1: return ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES;
    case 2: return ATTR_VALUE_CACHE_STATE_DISABLED_REQUIRES_REBOOT;
    case 3: return ATTR_VALUE_CACHE_STATE_DISABLED_LOW_RESOURCES;
    case 4: return ATTR_VALUE_CACHE_STATE_DISABLED_ACCEL_BOARD_NOT_ATTACHED;
    case 5: return ATTR_VALUE_CACHE_STATE_DISABLED_EXPAND_IN_PROGRESS;
    case 6: return ATTR_VALUE_CACHE_STATE_DISABLED_SNAPSHOT_IN_PROGRESS;
    case 7: return ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES_ON_REDUNDANT_CONTROLLER;
    case 8: return ATTR_VALUE_CACHE_STATE_DISABLED_CACHE_SIZE_MISMATCH;
    case 10: return ATTR_VALUE_CACHE_STATE_DISABLED_WVT_ENABLER_MISSING;
    case 12: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_CAPACITOR_CHARGE_IS_LOW;
    case 13: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_FLASH_MEMORY_ERASING;
    case 17:
        problem = true;
        return ATTR_VALUE_CACHE_STATE_DISABLED_READ_ERROR;
    case 18:
        problem = true;
        return ATTR_VALUE_CACHE_STATE_DISABLED_WRITE_ERROR;
    case 20: return ATTR_VALUE_CACHE_STATE_DISABLED_EXCESSIVE_ECC_ERRORS;
    case 21: return ATTR_VALUE_CACHE_STATE_DISABLED_EXCESSIVE_ECC_ERRORS_AT_POST;
    case 22: return ATTR_VALUE_CACHE_STATE_DISABLED_BATTERY_WAS_HOT_REMOVED;
    case 23: return ATTR_VALUE_CACHE_STATE_DISABLED_NOT_ENOUGH_BATTERIES;
    case 24: return ATTR_VALUE_CACHE_STATE_DISABLED_MODULE_NOT_SUPPORTED_BY_FIRMWARE;
    case 25: return ATTR_VALUE_CACHE_STATE_DISABLED_UNSUPPORTED_BATTERIES;
    case 26: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_CAPACITOR_NOT_ATTACHED;
    case 27: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_BACKUP_OPERATION_FAILED;
    case 28: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_RESTORE_OPERATION_FAILED;
    case 29: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_HARDWARE_FAILURE;
    case 30: return ATTR_VALUE_CACHE_STATE_DISABLED_MARVOK_CAPACITOR_CHARGE_FAILED;
    case 31: return ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE;
    case 32: return ATTR_VALUE_CACHE_STATE_DISABLED_CHARGER_FAILED;
    case 33: return ATTR_VALUE_CACHE_STATE_DISABLED_CABLE_ERROR;
    // Also takes the gaps in the numbering (9, 11, 14 to 16 and 19) and everything above 33.
    default: return ATTR_VALUE_CACHE_STATE_DISABLED_RUN_DIAGNOSTICS;
    }
}

// Cache operations offered, and a hardware RAID controller or a board.
bool CacheUsable(const Schema::ArrayController& controller) {
    // Works on published attributes, not on the reply, so ATTR_NAME_CACHE_BOARD_PRESENT must be up
    // to date before the call. A software RAID controller qualifies only through a present board.
    return controller.AttributeEquals(ATTR_NAME_CACHE_OPERATIONS_SUPPORTED,
                                      ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE) &&
           (controller.AttributeEquals(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_FALSE) ||
            controller.AttributeEquals(ATTR_NAME_CACHE_BOARD_PRESENT,
                                       ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE));
}

// Controllers whose surface analysis needs a firmware update below a version.
struct SurfaceAnalysisRow {
    const char* name;
    float version;
};
// ReadCacheSizes compares with a strict less-than, so each version is the first that needs no
// update: for a row with 5.18, version 5.17 is flagged and 5.18 is not.
const SurfaceAnalysisRow SURFACE_ANALYSIS_ROWS[] = {
    {ATTR_VALUE_CONTROLLER_NAME_ORVETT, 1.74f},  {ATTR_VALUE_CONTROLLER_NAME_KELDRA, 1.74f},
    {ATTR_VALUE_CONTROLLER_NAME_NUVAST, 5.18f},  {ATTR_VALUE_CONTROLLER_NAME_TREMIK, 5.18f},
    {ATTR_VALUE_CONTROLLER_NAME_VESKAL, 5.18f},  {ATTR_VALUE_CONTROLLER_NAME_TOLVARN, 2.02f},
    {ATTR_VALUE_CONTROLLER_NAME_MORVANE, 5.18f},
};

// Shifting a 32-bit value by 32 or more is undefined in C++. The remainder keeps the count in 0 to
// 31, so a reported 33 acts as 1.
std::uint32_t ShiftFactor(const CacheReply& cache) {
    return FieldOf(cache, C::bMemorySizeShiftFactor) % 32u;
}

// Widened before the shift, so that bits leaving the 16-bit range are kept: 0x8000 shifted by 1
// gives 0x10000. Bits pushed past bit 31 are lost.
std::uint32_t Shifted(Platform::WORD value, std::uint32_t shift) {
    return static_cast<std::uint32_t>(value) << shift;
}

// Composes the value from the two percentages, so 25 and 75 give ATTR_VALUE_CACHE_RATIO_25_75. It
// takes pairs as they come and does not check that they add up to 100.
std::string RatioText(unsigned read, unsigned write) {
    return std::string("ATTR_VALUE_CACHE_RATIO_") + Decimal(read) + "_" + Decimal(write);
}

} // namespace

// Asks the best source the controller has and stops there. With feature pages an unusable record
// means not supported; the older flags are not consulted as a second opinion.
bool CacheOperationsSupported(const IdentifyReply& identify, const CacheReply& cache,
                              const FeaturePages& pages, bool pagesSupported) {
    if (pagesSupported) {
        FeatureRecord record(pages, 1, 1);
        return record.Usable() && record.Bit(0, 2);
    }
    // The flag is inverted: bit 0x80 set means that cache operations are not supported.
    if (ExtraControllerFlagsPresent(identify)) {
        return (FieldOf(identify, I::dwExtraControllerFlags) & 0x80u) == 0;
    }
    // With neither pages nor extra flags, a present board is taken as support.
    return FieldOf(cache, C::bBoardPresent) != 0;
}

// ReadCacheStatus reads ATTR_NAME_HAS_SPLITCACHE back to choose which sizes to publish, so this
// reader has to run before it.
void ReadSplitCacheSupport(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& pages, bool pagesSupported) {
    // The read allocation error counts only with a split cache and is set
    // only when true; the split cache shows only in array mode.
    const bool split = FeatureBitValue(SPLIT_CACHE, identify, pages, pagesSupported);
    if (split && FeatureBitValue(SPLIT_CACHE_READ_ALLOCATION_ERROR, identify, pages, pagesSupported)) {
        PublishTextAttribute(controller, SPLIT_CACHE_READ_ALLOCATION_ERROR.attribute,
                             ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE);
    }
    if (controller.IsArrayModeActive()) {
        PublishBoolean(controller, SPLIT_CACHE.attribute, split);
    }
    PublishFeatureBits(controller, identify, pages, pagesSupported, BACKUP_STATUS);
}

void ReadNoBatteryWriteCacheSupport(Schema::ArrayController& controller,
                                    const IdentifyReply& identify, const FeaturePages& pages,
                                    bool pagesSupported) {
    PublishFeatureBits(controller, identify, pages, pagesSupported, NO_BATTERY_WRITE_CACHE);
}

// Collects status and state in local variables and publishes them once all overrides are applied.
// Later assignments to the state replace earlier ones, so the order of the steps is their
// priority. The method relies on attributes set earlier, such as cache operations support, the
// logical drive count and the firmware family, and publishes the battery status itself before it
// calls ReadCacheSizes.
void ReadCacheStatus(Schema::ArrayController& controller, const CacheReply& cache,
                     const IdentifyReply& identify, const SubsystemReply& subsystem,
                     const FeaturePages& pages, bool pagesSupported) {
    // Removed up front because each is published only under a condition further down; otherwise a
    // value from an earlier read would remain.
    controller.RemoveAttribute(ATTR_NAME_CACHE_STATUS);
    controller.RemoveAttribute(ATTR_NAME_CACHE_STATE);
    controller.RemoveAttribute(ATTR_NAME_WAIT_FOR_CACHE_ROOM);
    std::string status = ATTR_VALUE_CACHE_STATUS_OK;
    std::string state;
    bool dirty = false;

    Platform::BYTE features3 = IdentifyByte(identify, I::pbFeaturesSupported.offset + 3);
    // Both bits are required, hence the comparison with the mask: 0x02 or 0x04 alone does not
    // pass.
    if ((features3 & 0x06u) == 0x06u) {
        PublishIfNotEmpty(controller, ATTR_NAME_CACHE_AUTO_REVISION,
                          Core::AttributeValue(FieldOf(cache, C::bCacheAutoRev)));
        // Zeroed first, so that bytes the read does not fill leave the bit test below false.
        Platform::BYTE hardware[8] = {};
        Dictionary::ReadReceivedBytes(cache.Bytes(), static_cast<std::size_t>(cache.ByteSize()),
                                      C::bDetailedMarvokHardwareStatus.offset, sizeof(hardware),
                                      hardware);
        // Dirty needs the hardware bit and at least one logical drive. Without a drive count
        // attribute it stays false.
        if ((hardware[2] & 1u) != 0 && controller.HasAttribute(ATTR_NAME_LOGICAL_DRIVE_COUNT)) {
            std::uint32_t count = 0;
            Common::ParseDecimalUInt32(controller.GetAttributeText(ATTR_NAME_LOGICAL_DRIVE_COUNT),
                                       count);
            dirty = count > 0;
        }
    }

    // Must precede the first CacheUsable call, which reads this attribute.
    PublishBoolean(controller, ATTR_NAME_CACHE_BOARD_PRESENT, FieldOf(cache, C::bBoardPresent) != 0);

    std::uint32_t flags = FieldOf(cache, C::dwCacheFlags);
    if (CacheUsable(controller)) {
        PublishBoolean(controller, ATTR_NAME_CACHE_DISABLED, (flags & 0x6u) != 0);
        // With bit 0 set the status stays OK and the disable code is ignored. With it clear, flags
        // of 0x0 mean not configured, 0x2 temporarily disabled, and 0x4 or 0x6 permanently
        // disabled, as the permanent bit wins.
        if ((flags & 1u) == 0) {
            status = ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED;
            if ((flags & 0x6u) != 0) {
                status = (flags & 0x4u) != 0 ? ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED
                                             : ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED;
                Platform::WORD code = FieldOf(cache, C::wCacheDisableCode);
                bool problem = false;
                std::string codeState = DisableCodeState(code, problem);
                // For a dirty cache, code 0 would report a wrong board and mark the controller as
                // not OK. Both are dropped, and the dirty state is filled in further down.
                if (code == 0 && dirty) {
                    problem = false;
                    codeState.clear();
                }
                state = codeState;
                if (problem) {
                    controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM);
                }
            }
        }
    }

    // These tests also run when the cache is not usable, and each replaces the state chosen before
    // it. Flags of 0x18 set both this bit and the next, and end as possible data loss.
    if ((flags & 0x8u) != 0) {
        state = ATTR_VALUE_CACHE_STATE_VALID_DATA_FOUND_IN_CACHE;
    }
    if ((flags & 0x10u) != 0) {
        state = ATTR_VALUE_CACHE_STATE_ERROR_POSSIBLE_DATA_LOSS_FROM_LOW_BATT;
    }
    // The mask lists the known flags: bits 0 to 4, 12, 16, 17 and 19. Any other bit, such as 0x20,
    // asks for diagnostics. A flag that gets its own handling must also be added to the mask, or
    // it will still be reported as an error.
    if ((flags & ~0x000B101Fu) != 0) {
        state = ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_DIAGNOSTICS;
    }
    // Comes after the unknown-flag test, so the incompatible module is what the user sees when
    // both apply. Unlike the tests above, it also marks the controller as not OK.
    if ((flags & 0x80000u) != 0) {
        state = ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE;
        controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED);
    }
    if ((flags & 0x20000u) != 0) {
        PublishTextAttribute(controller, ATTR_NAME_FLASH_MEMORY_DETACHED,
                             ATTR_VALUE_FLASH_MEMORY_DETACHED_TRUE);
    }

    // The support byte tells what the firmware can do, the configuration byte what is switched on.
    // Bit 0x4 means waiting for cache room in both, and the setting is published only where the
    // ability exists, so its absence differs from false.
    Platform::BYTE support = FieldOf(cache, C::bCacheSupportFlags);
    Platform::BYTE configuration = FieldOf(cache, C::bCacheConfigurationFlags);
    PublishBoolean(controller, ATTR_NAME_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM, (support & 0x4u) != 0);
    if ((support & 0x4u) != 0) {
        PublishBoolean(controller, ATTR_NAME_WAIT_FOR_CACHE_ROOM, (configuration & 0x4u) != 0);
    }
    PublishBoolean(controller, ATTR_NAME_FIRMWARE_ALLOWS_RECOVER_CACHE_MODULE,
                   (support & 0x20u) != 0);

    bool marvok = (FieldOf(identify, I::dwYetMoreControllerFlags) & 0x80000000u) != 0;
    PublishBoolean(controller, ATTR_NAME_MARVOK_SUPPORTED, marvok);
    // Installed is published only together with support, for the same distinction between absent
    // and false.
    if (marvok) {
        PublishBoolean(controller, ATTR_NAME_MARVOK_INSTALLED, (flags & 0x10000u) != 0);
    }

    // The last two overrides outrank every flag above. A dirty cache on a module running at
    // failsafe speed is reported as failsafe speed.
    if (dirty) {
        state = ATTR_VALUE_CACHE_STATE_DISABLED_DIRTY_QUARVO_CACHE;
    }
    if ((EvenMoreFlags(identify) & 0x08000000u) != 0) {
        state = ATTR_VALUE_CACHE_STATE_DEGRADED_MODULE_RUNNING_AT_FAILSAFE_SPEED;
    }
    // A state that is still empty publishes nothing, and since the attribute was removed at the
    // start, a cache without trouble has no state at all.
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_STATUS, status);
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_STATE, state);

    // Cleared before the battery and size steps, which publish many of these only in some cases.
    // With no batteries, for example, no battery attribute is set again, and an early return from
    // ReadCacheSizes publishes no size.
    for (const char* name :
         {ATTR_NAME_CACHE_SIZE_READ, ATTR_NAME_CACHE_SIZE_WRITE, ATTR_NAME_CACHE_SIZE_TOTAL,
          ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC, ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC,
          ATTR_NAME_CACHE_RATIO, ATTR_NAME_BATTERY_PACK_COUNT, ATTR_NAME_BATTERY_GOOD_COUNT,
          ATTR_NAME_BATTERY_STATUS, ATTR_NAME_BATTERY_FAILED_LIST}) {
        controller.RemoveAttribute(name);
    }

    Platform::WORD batteries = FieldOf(cache, C::wBatteryCount);
    if (batteries != 0) {
        PublishIfNotEmpty(controller, ATTR_NAME_BATTERY_PACK_COUNT, Decimal(batteries));
        // Only for these two families is the battery status word published as the number of good
        // batteries.
        std::string family = controller.GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY);
        if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT ||
            family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL) {
            PublishIfNotEmpty(controller, ATTR_NAME_BATTERY_GOOD_COUNT,
                              Decimal(FieldOf(cache, C::wBatteryStatus)));
        }
        Platform::WORD failed = FieldOf(cache, C::wFailedBatteries);
        if (failed != 0) {
            Common::list<Core::AttributeValue> list;
            // Turns the bit mask into a list of battery indexes counted from 0: a mask of 0x0005
            // gives 0 and 2.
            for (unsigned i = 0; i < 16; ++i) {
                if ((failed >> i & 1u) != 0) {
                    list.PushBack(Core::AttributeValue(static_cast<unsigned char>(i)));
                }
            }
            PublishIfNotEmpty(controller, ATTR_NAME_BATTERY_FAILED_LIST, Core::AttributeValue(list));
        }
        // Has to be published before ReadCacheSizes, which uses battery memory for transformations
        // only when this status is OK.
        PublishIfNotEmpty(controller, ATTR_NAME_BATTERY_STATUS, BatteryStatusText(cache));
    }

    bool split = controller.AttributeEquals(ATTR_NAME_HAS_SPLITCACHE, ATTR_VALUE_HAS_SPLITCACHE_TRUE);

    // The two fields have separate bounds, so a shorter structure may offer one without the other:
    // a length of 1257 publishes the width only, 1259 both, and 1256 neither.
    std::uint32_t subsystemLength = FieldOf(subsystem, S::dwTotalStructureLength);
    if (subsystemLength > 1256) {
        PublishIfNotEmpty(controller, ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH,
                          Core::AttributeValue(FieldOf(subsystem, S::wCacheModuleDataWidth)));
    }
    if (subsystemLength > 1258) {
        PublishIfNotEmpty(controller, ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE,
                          Core::AttributeValue(FieldOf(subsystem, S::wCacheModuleXferRate)));
    }

    if (CacheUsable(controller)) {
        ReadCacheSizes(controller, cache, identify, pages, pagesSupported, split);
        PublishTextAttribute(controller, ATTR_NAME_NO_BATTERY_WRITE_CACHE,
                             (configuration & 0x2u) != 0 ? ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED
                                                         : ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED);
    } else {
        // Withdraws the status published above, since an unusable cache has none to show. The
        // state stays, so flag errors remain visible.
        controller.RemoveAttribute(ATTR_NAME_CACHE_STATUS);
        if (split) {
            ReadCacheSizes(controller, cache, identify, pages, pagesSupported, split);
        }
        // Published after ReadCacheSizes, which sets the same attribute, so that the value from
        // expansion memory alone stands here. It is widened to 64 bits before doubling and is not
        // capped, so 40000 gives 80000.
        PublishTextAttribute(controller, ATTR_NAME_TRANSFORMATION_CACHE_SIZE,
                             Decimal(static_cast<std::uint64_t>(controller.GetExpansionMemorySize()) * 2));
        PublishBoolean(controller, ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT,
                       controller.GetPowerlessTransformationFlag() != 0);
    }
}

// Publishes sizes, the transformation cache size and, through ReadCacheRatio, the ratio. The
// battery status must already be published. Sizes are shifted by the reply's factor and doubled
// only on publication, so the local values stay in undoubled units.
void ReadCacheSizes(Schema::ArrayController& controller, const CacheReply& cache,
                    const IdentifyReply& identify, const FeaturePages& pages,
                    bool pagesSupported, bool splitCache) {
    std::uint32_t expansion = controller.GetExpansionMemorySize();
    std::uint8_t powerless = controller.GetPowerlessTransformationFlag();
    // Outside array mode the sizes matter only when there is expansion memory and the powerless
    // flag is set as well; either one alone is not enough.
    if (!controller.IsArrayModeActive() && !(expansion != 0 && powerless != 0)) {
        return;
    }
    // Tested again because ReadCacheStatus also calls this method for a split cache that is not
    // usable.
    if (CacheUsable(controller)) {
        PublishIfNotEmpty(controller, ATTR_NAME_CACHE_PARITY_READ_ERRORS,
                          Decimal(FieldOf(cache, C::wParityReadErrors)));
        PublishIfNotEmpty(controller, ATTR_NAME_CACHE_PARITY_WRITE_ERRORS,
                          Decimal(FieldOf(cache, C::wParityWriteErrors)));
    }
    std::uint32_t s = ShiftFactor(cache);
    std::uint32_t total = Shifted(FieldOf(cache, C::wTotalMemorySize), s);
    // A reported size of 512 with a shift factor of 2 becomes 2048 and is published as 4096. The
    // doubling is kept to 32 bits.
    auto publishSize = [&controller](const char* name, std::uint32_t value) {
        PublishIfNotEmpty(controller, name, Decimal(static_cast<std::uint32_t>(value * 2u)));
    };
    unsigned percentages =
        unsigned(FieldOf(cache, C::bPercentReadCache)) + FieldOf(cache, C::bPercentWriteCache);
    if (!splitCache) {
        publishSize(ATTR_NAME_CACHE_SIZE_TOTAL, total);
    }
    // Without a split cache, read and write sizes are left out when the percentages already
    // describe the division: 50 and 50 add up to 100 and skip them, while 0 and 0 publish them.
    if (splitCache || percentages < 99) {
        publishSize(ATTR_NAME_CACHE_SIZE_READ, Shifted(FieldOf(cache, C::wReadCacheSize), s));
        publishSize(ATTR_NAME_CACHE_SIZE_WRITE, Shifted(FieldOf(cache, C::wWriteCacheSize), s));
    }
    std::uint32_t nonBattery = Shifted(FieldOf(cache, C::wNonBatteryBackedMemorySize), s);
    // A non-battery size above the total would wrap: no battery-backed memory.
    std::uint32_t batteryBacked = nonBattery > total ? 0u : total - nonBattery;
    publishSize(ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC, nonBattery);
    publishSize(ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC, batteryBacked);

    // 64 bits wide, so that the doubling further down can't overflow.
    std::uint64_t transformation = 0;
    // With batteries present, memory counts only while their status is OK, and expansion memory is
    // preferred to battery-backed memory. Without batteries, expansion memory counts only if the
    // powerless flag is exactly 1. In all other cases the size stays 0.
    if (FieldOf(cache, C::wBatteryCount) != 0) {
        if (controller.AttributeEquals(ATTR_NAME_BATTERY_STATUS, ATTR_VALUE_BATTERY_STATUS_OK)) {
            transformation = expansion != 0 ? expansion : batteryBacked;
        }
    } else if (powerless == 1) {
        transformation = expansion;
    }

    bool large = false;
    bool surfaceUpdate = false;
    // Both attributes are needed to judge the firmware. If one is missing, large stays false, so
    // the cap below applies, and no firmware update is requested.
    if (controller.HasAttribute(ATTR_NAME_FIRMWARE_VERSION) &&
        controller.HasAttribute(ATTR_NAME_CONTROLLER_NAME)) {
        float version = ParseSingleVersion(controller.GetAttributeText(ATTR_NAME_FIRMWARE_VERSION));
        std::string name = controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
        if (pagesSupported) {
            FeatureRecord record(pages, 0x0C, 1);
            large = record.Usable() && record.Bit(0, 1);
        } else {
            large = (FieldOf(identify, I::bControllerFlags) & 0x4u) != 0 &&
                    (controller.IsAttributeTrue(ATTR_NAME_CACHE_OPERATIONS_SUPPORTED) || powerless != 0);
            // An exception to the older flag only; controllers with feature pages are not subject
            // to it. The f suffix keeps the comparison in float, as a double literal could differ
            // slightly from a parsed 1.22.
            if (name == ATTR_VALUE_CONTROLLER_NAME_TOLVARN && version < 1.22f) {
                large = false;
            }
        }
        for (const SurfaceAnalysisRow& row : SURFACE_ANALYSIS_ROWS) {
            if (name == row.name && version < row.version) {
                surfaceUpdate = true;
            }
        }
    }
    PublishBoolean(controller, ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE, surfaceUpdate);

    // The cap applies to the doubled value: 40000 becomes 80000 and is cut to 65535 unless large
    // sizes are supported, while 30000 becomes 60000 and passes unchanged.
    transformation *= 2;
    if (transformation > 0xFFFF && !large) {
        transformation = 0xFFFF;
    }
    PublishTextAttribute(controller, ATTR_NAME_TRANSFORMATION_CACHE_SIZE, Decimal(transformation));
    PublishBoolean(controller, ATTR_NAME_CACHE_HAS_BBWC, batteryBacked != 0);

    std::string name = controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME);
    // These two controllers get no ratio, neither a default nor a current one.
    if (name != ATTR_VALUE_CONTROLLER_NAME_QUARVO_ALS && name != ATTR_VALUE_CONTROLLER_NAME_QUARVO_AHCI) {
        ReadCacheRatio(controller, identify, cache);
    }
}

// Works out the default ratio first, because the current ratio falls back to it when no logical
// drive is configured.
void ReadCacheRatio(Schema::ArrayController& controller, const IdentifyReply& identify,
                    const CacheReply& cache) {
    std::uint32_t s = ShiftFactor(cache);
    std::uint32_t read = Shifted(FieldOf(cache, C::wReadCacheSize), s);
    std::uint32_t write = Shifted(FieldOf(cache, C::wWriteCacheSize), s);
    std::uint32_t total = Shifted(FieldOf(cache, C::wTotalMemorySize), s);
    std::uint32_t nonBattery = Shifted(FieldOf(cache, C::wNonBatteryBackedMemorySize), s);
    Platform::BYTE defaultRead = FieldOf(cache, C::bDefaultPercentReadCache);
    Platform::BYTE defaultWrite = FieldOf(cache, C::bDefaultPercentWriteCache);

    std::string defaultRatio = ATTR_VALUE_CACHE_RATIO_50_50;
    // No battery-backed memory leaves nothing for writes, so the default is all read, whatever
    // default percentages are reported. This also covers a total of zero with no non-battery
    // memory.
    if (total == nonBattery) {
        defaultRatio = ATTR_VALUE_CACHE_RATIO_100_0;
    } else if (defaultRead != 0 || defaultWrite != 0) {
        defaultRatio = RatioText(defaultRead, defaultWrite);
    }
    PublishTextAttribute(controller, ATTR_NAME_DEFAULT_CACHE_RATIO, defaultRatio);

    Platform::BYTE percentRead = FieldOf(cache, C::bPercentReadCache);
    Platform::BYTE percentWrite = FieldOf(cache, C::bPercentWriteCache);
    std::string ratio;
    // The sources are tried in order: the default without logical drives, then reported
    // percentages if they add up to exactly 100, then shares computed from the sizes, and all read
    // when both sizes are zero.
    if (ConfiguredLogicalDriveCount(identify) == 0) {
        ratio = defaultRatio;
    } else if (unsigned(percentRead) + percentWrite == 100) {
        ratio = RatioText(percentRead, percentWrite);
    } else if (read != 0 || write != 0) {
        // Without a total the shares have no ratio: none is published.
        if (total != 0) {
            // Multiplied in 64 bits, since size times 100 passes 32 bits once the size exceeds
            // 42949672. The division truncates before the rounding: 300 of 900 enters it as 33.
            auto share = [total](std::uint32_t size) {
                std::uint8_t percent = static_cast<std::uint8_t>(
                    static_cast<std::uint64_t>(size) * 100u / total);
                return Common::RoundToMultipleOfFive(percent);
            };
            ratio = RatioText(share(read), share(write));
        }
    } else {
        ratio = ATTR_VALUE_CACHE_RATIO_100_0;
    }
    PublishIfNotEmpty(controller, ATTR_NAME_CACHE_RATIO, ratio);
}

} // namespace ControllerInfo
} // namespace Operations
