// Cache and accelerator attributes of the logical-drive read: the controller
// cache (0xC1) and the SSD-cache statistics and settings of the drive.
#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/drive_array_views.h"
#include "bmic/named_commands.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "foundation/conversions.h"
#include "operations/arrays/logical_drive_info/reply_fields.h"
#include "operations/arrays/read_logical_drive_info.h"
#include "schema/logical/logical_devices.h"

namespace {

using namespace Operations::LogicalDriveInfo;

// The codes are matched as whole values, not as flags: a combination such as 3 has its own text,
// while 5 or 48 reads as unknown.
const char* CacheStateText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_LU_CACHE_STATE_GOOD;
    case 2: return ATTR_VALUE_LU_CACHE_STATE_LIMITED;
    case 3: return ATTR_VALUE_LU_CACHE_STATE_DDR_UNSAFE;
    case 4: return ATTR_VALUE_LU_CACHE_STATE_CACHE_LUN_OFFLINE;
    case 8: return ATTR_VALUE_LU_CACHE_STATE_PRIMARY_LUN_OFFLINE;
    case 16: return ATTR_VALUE_LU_CACHE_STATE_DESTROYED;
    case 32: return ATTR_VALUE_LU_CACHE_STATE_FLUSHING;
    case 64: return ATTR_VALUE_LU_CACHE_STATE_CONFIGURING;
    case 128: return ATTR_VALUE_LU_CACHE_STATE_PAIR_FAIL_AT_POWERUP;
    default: return ATTR_VALUE_LU_CACHE_STATE_UNKNOWN;
    }
}

const char* AlgorithmText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_CACHE_ALGORITHM_HASHING;
    case 2: return ATTR_VALUE_CACHE_ALGORITHM_HASHING2;
    case 3: return ATTR_VALUE_CACHE_ALGORITHM_REGIONAL;
    case 4: return ATTR_VALUE_CACHE_ALGORITHM_SIMPLE;
    default: return ATTR_VALUE_CACHE_ALGORITHM_UNKNOWN;
    }
}

const char* WritePolicyText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_CACHE_WRITE_POLICY_READONLY;
    case 2: return ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH;
    case 3: return ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK;
    default: return ATTR_VALUE_CACHE_WRITE_POLICY_UNKNOWN;
    }
}

const char* RequestedPolicyText(unsigned code) {
    switch (code) {
    case 1: return ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_READONLY;
    case 2: return ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITETHROUGH;
    case 3: return ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK;
    default: return ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_UNKNOWN;
    }
}

// Unlike the other code tables here, 0 is a known code and means the policy is in order; 2 and 3
// fall to unknown.
const char* PolicyStatusText(unsigned code) {
    switch (code) {
    case 0: return ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_OK;
    case 1: return ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE;
    case 4: return ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_CACHE_LUN_DEGRADED;
    case 5: return ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE_AND_LUN_DEGRADED;
    default: return ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_UNKNOWN;
    }
}

constexpr unsigned kCacheLun = 0x01;
constexpr unsigned kPrimaryLun = 0x02;

// The association of a cache or primary LUN; true for a primary LUN (its
// accelerator is the SSD cache).
bool PublishAssociation(Core::Device& drive, unsigned bits, std::uint16_t number,
                        std::uint16_t other) {
    // The cache bit is tested first, so a drive with both bits set is published as a cache LUN.
    // Callers make sure that at least one of the two bits is set, because everything without the
    // cache bit is taken for a primary LUN.
    if ((bits & kCacheLun) != 0) {
        Set(drive, ATTR_NAME_CACHING_ASSOCIATION,
            Core::AttributeValue(ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN));
        // The drive's own number goes under its own role and the other number under the opposite
        // one. Drive 3 with other unit 7 gives primary 7 and cache 3 here, but cache 7 and primary
        // 3 in the branch below.
        Set(drive, ATTR_NAME_PRIMARY_LUN, Core::AttributeValue(other));
        Set(drive, ATTR_NAME_CACHE_LUN, Core::AttributeValue(number));
        return false;
    }
    Set(drive, ATTR_NAME_CACHING_ASSOCIATION,
        Core::AttributeValue(ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN));
    Set(drive, ATTR_NAME_CACHE_LUN, Core::AttributeValue(other));
    Set(drive, ATTR_NAME_PRIMARY_LUN, Core::AttributeValue(number));
    return true;
}

} // namespace

namespace Operations {

// Works out two facts, whether the controller cache serves the drive (accelerated) and whether an
// SSD cache does (ssd), and publishes the details of each on the way. The last step reduces both
// to one accelerator value, so every branch before it must leave these two flags correct.
void ReadLogicalDriveInfo::PublishCacheAttributes(Schema::LogicalDrive& drive,
                                                  const ConfigReply& config) {
    std::uint16_t number = drive.GetDriveNumber();
    unsigned bits = static_cast<unsigned>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bLUCacheBits));
    std::uint16_t other =
        static_cast<std::uint16_t>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, wLUCacheOtherUnitNumber));
    Common::shared_ptr<Core::Device> controller = FindOwningArrayController(drive.GetSharedThis());

    // 1. The controller cache.
    bool accelerated = false;
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> cache;
    // If this command fails, accelerated stays false and the drive is published with its array
    // accelerator disabled.
    if (SendBmicCommand(cache, drive)) {
        CacheDisabledMap disabled(drive, cache.GetBuffer());
        // All three conditions must hold: the controller's cache is not permanently disabled, the
        // reply's global disable flag is 0, and the drive's own bit is clear. The length check
        // comes before the bit test, so a drive numbered past the end of the map counts as not
        // disabled.
        accelerated = !Equals(controller, ATTR_NAME_CACHE_STATUS,
                              ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED) &&
                      VASK_REPLY(cache.GetBuffer(), CACHE_CONFIG_STATUS, bDisableFlag) == 0 &&
                      (number >= disabled.BitCount() || !disabled.IsBitSet(number));
    }
    Set(drive, ATTR_NAME_ARRAY_ACCELERATOR,
        Core::AttributeValue(accelerated ? ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED
                                         : ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED));

    // 2. The SSD-cache attributes start afresh.
    for (const char* name :
         {ATTR_NAME_CACHING_ASSOCIATION, ATTR_NAME_PRIMARY_LUN, ATTR_NAME_CACHE_LUN,
          ATTR_NAME_LU_CACHE_STATE, ATTR_NAME_CACHE_ALGORITHM, ATTR_NAME_CACHE_WRITE_POLICY,
          ATTR_NAME_CACHE_LINE_SIZE, ATTR_NAME_DIRTY_CACHE_LINES,
          ATTR_NAME_STARTING_DIRTY_CACHE_LINES, ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT}) {
        // Later steps set these names on some paths only, so a value from an earlier read would
        // survive if it were not removed first.
        Remove(drive, name);
    }
    bool ssd = false;
    unsigned policy = static_cast<unsigned>(VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bLUCacheWritePolicy));

    if (Equals(controller, ATTR_NAME_SSD_CACHING_SUPPORTED, ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE)) {
        // 3. SSD caching.
        bool done = false;
        // No cache bits means no association, and done then skips both the statistics and the
        // settings commands.
        if (bits == 0) {
            Set(drive, ATTR_NAME_CACHING_ASSOCIATION,
                Core::AttributeValue(ATTR_VALUE_CACHING_ASSOCIATION_NONE));
            done = true;
        }
        if (!done) {
            SenseControllerCacheConfigStatistics statistics(number);
            // A failed statistics command leaves done false, so the association is still published
            // from the configuration reply below.
            if (SendBmicCommand(statistics, drive)) {
                const auto& reply = statistics.GetBuffer();
                unsigned state = static_cast<unsigned>(VASK_REPLY(reply, LU_CACHE_STATS, bCacheState));
                bool destroyed = state == 16;
                // A destroyed state is shown on the cache LUN only; a primary LUN gets no cache
                // state in that case.
                if (!destroyed || (bits & kCacheLun) != 0) {
                    Set(drive, ATTR_NAME_LU_CACHE_STATE, Core::AttributeValue(CacheStateText(state)));
                }
                std::uint32_t dirty =
                    static_cast<std::uint32_t>(VASK_REPLY(reply, LU_CACHE_STATS, dwDirtyCacheLines));
                // The same split applies to the dirty count: a cache LUN gets it in every state, a
                // primary LUN only while the cache is not destroyed.
                if ((bits & kCacheLun) != 0 || ((bits & kPrimaryLun) != 0 && !destroyed)) {
                    Set(drive, ATTR_NAME_DIRTY_CACHE_LINES,
                        Core::AttributeValue(Common::NumberToString(dirty)));
                }
                std::uint32_t starting = static_cast<std::uint32_t>(
                    VASK_REPLY(reply, LU_CACHE_STATS, dwStartingDirtyCacheLines));
                // The starting count is the divisor below, so a count of 0 publishes neither
                // attribute. Both counts become doubles before the subtraction, so a dirty count
                // above the starting one gives a negative number instead of wrapping.
                if (starting > 0) {
                    Set(drive, ATTR_NAME_STARTING_DIRTY_CACHE_LINES,
                        Core::AttributeValue(Common::NumberToString(starting)));
                    double progress = (static_cast<double>(starting) - static_cast<double>(dirty)) /
                                      static_cast<double>(starting);
                    Set(drive, ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT,
                        Core::AttributeValue(Common::NumberToString(progress)));
                }
                // With the cache destroyed, a primary LUN is back to having no association.
                // Setting done skips PublishAssociation, so ssd stays false and the accelerator is
                // chosen from the controller cache or the bypass flag.
                if (destroyed) {
                    if ((bits & kPrimaryLun) != 0) {
                        Set(drive, ATTR_NAME_CACHING_ASSOCIATION,
                            Core::AttributeValue(ATTR_VALUE_CACHING_ASSOCIATION_NONE));
                    }
                    done = true;
                }
            }
        }
        // Bits other than these two, such as 0x04 alone, get past the zero test above but publish
        // no association.
        if (!done && (bits & (kCacheLun | kPrimaryLun)) != 0) {
            ssd = PublishAssociation(drive, bits, number, other);
            const char* algorithm = AlgorithmText(static_cast<unsigned>(
                VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bLUCacheCachingAlgorithm)));
            Set(drive, ATTR_NAME_CACHE_WRITE_POLICY, Core::AttributeValue(WritePolicyText(policy)));
            // The settings are asked for under the cache LUN's number: primary LUN 3 with other
            // unit 7 asks about 7, while cache LUN 7 asks about itself.
            SenseControllerCacheConfigSettings settings((bits & kPrimaryLun) != 0 ? other : number);
            // The command goes out whatever the version is, as it stands first in the condition;
            // its reply is used only when the controller's SSD caching version is not "1".
            if (SendBmicCommand(settings, drive) &&
                Text(controller, ATTR_NAME_SSD_CACHING_VERSION) != "1") {
                const auto& reply = settings.GetBuffer();
                Set(drive, ATTR_NAME_CACHE_WRITE_POLICY_STATUS,
                    Core::AttributeValue(PolicyStatusText(
                        static_cast<unsigned>(VASK_REPLY(reply, LU_CACHE_SENSE, bWritePolicyReason)))));
                Set(drive, ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED,
                    Core::AttributeValue(RequestedPolicyText(
                        static_cast<unsigned>(VASK_REPLY(reply, LU_CACHE_SENSE, bRequestedWritePolicy)))));
            }
            Set(drive, ATTR_NAME_CACHE_ALGORITHM, Core::AttributeValue(algorithm));
            Set(drive, ATTR_NAME_CACHE_LINE_SIZE,
                Core::AttributeValue(static_cast<std::uint32_t>(
                    VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwCacheLineSizeBlocks))));
        }
    } else {
        // 4. Without SSD caching: the association the configuration names.
        std::uint64_t fixed = VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, dwFixedStructureLength);
        // The cache bits count only when the reply gives a fixed length above 268: at 268 the
        // association is none whatever the bits say, at 269 the bits decide.
        if (fixed <= 268 || bits == 0) {
            Set(drive, ATTR_NAME_CACHING_ASSOCIATION,
                Core::AttributeValue(ATTR_VALUE_CACHING_ASSOCIATION_NONE));
        } else if ((bits & (kCacheLun | kPrimaryLun)) != 0) {
            // Only the association and the write policy are published on this path; algorithm,
            // line size and cache state stay removed.
            ssd = PublishAssociation(drive, bits, number, other);
            Set(drive, ATTR_NAME_CACHE_WRITE_POLICY, Core::AttributeValue(WritePolicyText(policy)));
        }
    }

    // 5. What serves the drive.
    const char* accelerator = ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED;
    // The first match wins: SSD cache, then controller cache, then the bypass flag. A cache LUN
    // leaves ssd false, so it is judged by the controller cache even though it has an association.
    if (ssd) {
        accelerator = ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE;
    } else if (accelerated) {
        accelerator = ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE;
    } else if ((VASK_REPLY(config, LOGICAL_DRIVE_CONFIG, bMoreUnitFlags) & 0x08) != 0) {
        accelerator = ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS;
    }
    Set(drive, ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR, Core::AttributeValue(accelerator));
}

} // namespace Operations
