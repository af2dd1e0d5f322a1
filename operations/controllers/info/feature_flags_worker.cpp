/*
 * Boolean capability flags for RAID and for drives are taken from feature pages when the
 * controller supports them and from the flag words of the identify reply otherwise; the two RAID
 * and drive readers never mix the sources within one call. Each of those readers first collects
 * name and value pairs and then publishes them in a loop. The software RAID flag has its own
 * reader, which has to run before ReadRaidFeatureFlags, because the identify path there reads that
 * attribute back. The drive reader likewise depends on the OEM attribute being set beforehand.
 */
#include "operations/controllers/info/controller_info_workers.h"
#include "operations/controllers/info/worker_support.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "schema/array_controller.h"

#include <cstdint>

namespace Operations {
namespace ControllerInfo {

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
typedef ReplyFields<Dictionary::IDENTIFY_CONTROLLER> Identify;

// One attribute name with its decoded value. The name pointer is borrowed, not copied, so it must
// outlive the publishing loop.
struct Flag {
    const char* name;
    bool value;
};

// One row describes both sources: the feature-page position, and bit 26 of a legacy flag word for
// controllers without feature pages.
const FeatureBit SOFTWARE_RAID[] = {
    {ATTR_NAME_IS_SOFTWARE_RAID, 0x0A, 1, 0, 0, LegacyFlags::YetMore, 26}};

} // namespace

void ReadSoftwareRaidFlag(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& featurePages, bool featurePagesSupported) {
    PublishFeatureBits(controller, identify, featurePages, featurePagesSupported, SOFTWARE_RAID);
}

void ReadRaidFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePages& featurePages, bool featurePagesSupported) {
    // Table order; the clear-configuration flag last.
    enum { OVERPROVISIONING, ROAMING_SPARES, REORDER, MPG, PARITY, NWAY, SPLIT_MIRROR,
           // These names index the array below, whose initialisers are positional, so a new flag
           // must be added at the same place in both. CLEAR_CONFIG has to stay directly before
           // COUNT, because the publishing loop may start at it.
           ONLINE_SPLIT_MIRROR, WVT, RAID50, RAID60, RAID_4K, MIN_STRIP, CLEAR_CONFIG, COUNT };
    Flag flags[COUNT] = {
        {ATTR_NAME_OVERPROVISIONING_OPTIMIZATION_SUPPORTED, false},
        {ATTR_NAME_ROAMING_SPARES_SUPPORTED, false},
        {ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND, false},
        {ATTR_NAME_MPG_SUPPORTED, false},
        {ATTR_NAME_PARITY_RAID_SUPPORTED, false},
        {ATTR_NAME_NWAY_MIRRORING_SUPPORTED, false},
        {ATTR_NAME_SPLIT_MIRROR_SUPPORTED, false},
        {ATTR_NAME_ONLINE_SPLIT_MIRROR_SUPPORTED, false},
        {ATTR_NAME_IS_WVT_SUPPORTED, false},
        {ATTR_NAME_RAID_50_SUPPORTED, false},
        {ATTR_NAME_RAID_60_SUPPORTED, false},
        {ATTR_NAME_4K_RAID_SUPPORTED, false},
        {ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED, false},
        {ATTR_NAME_CLEAR_CONTROLLER_CONFIG_SUPPORTED, false},
    };
    if (featurePagesSupported) {
        FeatureRecordBytes record(featurePages, 2, 1);
        const Platform::BYTE bFlags = record.Byte(4, 1);
        const Platform::BYTE bFlags2 = record.Byte(5, 2);
        const Platform::BYTE spares = record.Byte(6, 3);
        // The RAID levels share this double word: a value of 0x580 has bits 7, 8 and 10 set and so
        // reports RAID 50, RAID 60 and n-way mirroring.
        const std::uint32_t levels = record.DoubleWord(8, 5);
        flags[OVERPROVISIONING].value = BitOf(bFlags2, 2);
        flags[ROAMING_SPARES].value = BitOf(spares, 0);
        flags[REORDER].value = BitOf(bFlags, 4);
        flags[MPG].value = BitOf(bFlags, 0);
        flags[PARITY].value = BitOf(bFlags2, 4);
        flags[NWAY].value = BitOf(levels, 10);
        flags[SPLIT_MIRROR].value = BitOf(bFlags, 6);
        flags[ONLINE_SPLIT_MIRROR].value = BitOf(bFlags, 7);
        flags[WVT].value = BitOf(levels, 4);
        flags[RAID50].value = BitOf(levels, 7);
        flags[RAID60].value = BitOf(levels, 8);
        flags[RAID_4K].value = BitOf(bFlags2, 5);
        flags[MIN_STRIP].value = BitOf(bFlags2, 6);
        flags[CLEAR_CONFIG].value = BitOf(bFlags, 1);
    } else {
        Identify reply(identify);
        // These two tests tell whether the reply carries the extra and even-more flag words. Both
        // words are read regardless, so each use below must be combined with its test, or an
        // absent word could decide a flag.
        const bool extra = ExtraControllerFlagsPresent(identify);
        const bool evenMore = EvenMoreControllerFlagsPresent(identify);
        const std::uint32_t extraFlags = reply.Get(F::dwExtraControllerFlags);
        const std::uint32_t evenMoreFlags = reply.Get(F::dwEvenMoreControllerFlags);
        const std::uint32_t moreFlags = reply.Get(F::dwYetMoreControllerFlags);
        // Anything but the explicit true value counts as hardware RAID. This is why the software
        // RAID flag must be published first: without it, the split-mirror bits would be accepted
        // on a software RAID controller.
        const bool hardwareRaid =
            !controller.AttributeEquals(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_TRUE);
        const Platform::BYTE wvt = reply.Get(F::bWVTSupport);
        const Platform::BYTE byte0 = reply.ByteOf(F::pbFeaturesSupported, 0);
        const Platform::BYTE byte1 = reply.ByteOf(F::pbFeaturesSupported, 1);
        const Platform::BYTE byte4 = reply.ByteOf(F::pbFeaturesSupported, 4);
        const Platform::BYTE byte5 = reply.ByteOf(F::pbFeaturesSupported, 5);
        flags[OVERPROVISIONING].value = extra && BitOf(extraFlags, 2);
        flags[ROAMING_SPARES].value = evenMore && BitOf(evenMoreFlags, 18);
        flags[REORDER].value = BitOf(moreFlags, 2);
        flags[MPG].value = BitOf(moreFlags, 4);
        // The legacy bit is inverted: set means parity RAID is not supported. The feature-page bit
        // for the same flag is not inverted.
        flags[PARITY].value = !BitOf(moreFlags, 0);
        flags[NWAY].value = BitOf(byte5, 0);
        // Both split-mirror flags are forced to false for software RAID, whatever the feature
        // bytes say. The feature-page branch applies no such condition.
        flags[SPLIT_MIRROR].value = BitOf(byte0, 6) && hardwareRaid;
        flags[ONLINE_SPLIT_MIRROR].value = BitOf(byte4, 6) && hardwareRaid;
        // Support is a range of codes, not a bit: 0xC0 to 0xC9 inclusive count, while 0xBF and
        // 0xCA do not.
        flags[WVT].value = wvt >= 0xC0 && wvt <= 0xC9;
        flags[RAID50].value = BitOf(byte1, 2);
        flags[RAID60].value = BitOf(byte1, 4);
        // The identify reply is not consulted for this flag, so 4K RAID is reported only through
        // feature pages.
        flags[RAID_4K].value = false;
        flags[MIN_STRIP].value = extra && BitOf(extraFlags, 24);
        flags[CLEAR_CONFIG].value = extra && BitOf(extraFlags, 3);
    }
    // Outside array mode the loop starts at index 13 and publishes the clear-configuration flag
    // alone; the other thirteen values are computed but dropped. In array mode all fourteen are
    // published.
    const int first = controller.IsArrayModeActive() ? 0 : CLEAR_CONFIG;
    for (int i = first; i < COUNT; ++i) {
        PublishBoolean(controller, flags[i].name, flags[i].value);
    }
}

void ReadDriveFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePages& featurePages, bool featurePagesSupported) {
    // Both branches combine this with the authentication bit, so that capability is reported as
    // true only for the one OEM identifier.
    const bool oem = controller.AttributeEquals(ATTR_NAME_CONTROLLER_OEM_ID, ATTR_VALUE_CONTROLLER_OEM_ID_QZN);
    if (featurePagesSupported) {
        FeatureRecordBytes record(featurePages, 6, 1);
        // With feature pages supported but this record absent, one flag is published as false and
        // the other five are left as they were. There is no fallback to the identify flags.
        if (!record.Found()) {
            PublishBoolean(controller, ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, false);
            return;
        }
        const Platform::BYTE flags1 = record.Byte(4, 1);
        const Platform::BYTE flags2 = record.Byte(5, 2);
        const Platform::BYTE oemFlags = record.Byte(6, 3);
        const Flag order[] = {
            {ATTR_NAME_NCQ_SUPPORTED, BitOf(flags1, 0)},
            {ATTR_NAME_GASGAUGE_SUPPORTED, BitOf(flags1, 1)},
            {ATTR_NAME_HBA_MODE_LED_SUPPORT, BitOf(flags2, 0)},
            {ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, BitOf(oemFlags, 0) && oem},
            {ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, BitOf(flags1, 3)},
            {ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, BitOf(flags2, 2)},
        };
        for (const Flag& flag : order) {
            PublishBoolean(controller, flag.name, flag.value);
        }
        // Ends the feature-page case here, so the identify values below cannot replace the ones
        // just published.
        return;
    }
    Identify reply(identify);
    const bool evenMore = EvenMoreControllerFlagsPresent(identify);
    const bool extra = ExtraControllerFlagsPresent(identify);
    const std::uint32_t evenMoreFlags = reply.Get(F::dwEvenMoreControllerFlags);
    // Covers the same six attributes as the feature-page table, though in a different order. The
    // last has no identify source and is false here; an attribute added to one table needs an
    // entry in the other to be published on both paths.
    const Flag order[] = {
        {ATTR_NAME_NCQ_SUPPORTED, BitOf(reply.Get(F::dwYetMoreControllerFlags), 9)},
        {ATTR_NAME_GASGAUGE_SUPPORTED, evenMore && BitOf(evenMoreFlags, 12)},
        {ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, evenMore && BitOf(evenMoreFlags, 9)},
        {ATTR_NAME_HBA_MODE_LED_SUPPORT, extra && BitOf(reply.Get(F::dwExtraControllerFlags), 19)},
        {ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, evenMore && BitOf(evenMoreFlags, 14) && oem},
        {ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, false},
    };
    for (const Flag& flag : order) {
        PublishBoolean(controller, flag.name, flag.value);
    }
}

} // namespace ControllerInfo
} // namespace Operations
