#include "operations/controllers/info/feature_flags_worker.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "schema/array_controller.h"

#include <cstdint>

namespace Operations {

namespace {

namespace F = Dictionary::Fields::IDENTIFY_CONTROLLER;
typedef ReplyFields<Dictionary::IDENTIFY_CONTROLLER> Identify;

struct Flag {
    const char* name;
    bool value;
};

} // namespace

void ReadSoftwareRaidFlag(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePageList& featurePages, bool featurePagesSupported) {
    bool softwareRaid = false;
    if (featurePagesSupported) {
        softwareRaid = Bit(FeatureRecord(featurePages, 0x0A, 1).Byte(4, 1), 0);
    } else {
        softwareRaid = Bit(Identify(identify).Get(F::dwYetMoreControllerFlags), 26);
    }
    SetYesNo(controller, ATTR_NAME_IS_SOFTWARE_RAID, softwareRaid);
}

void ReadRaidFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                          const FeaturePageList& featurePages, bool featurePagesSupported) {
    // Table order; the clear-configuration flag last.
    enum { OVERPROVISIONING, ROAMING_SPARES, REORDER, MPG, PARITY, NWAY, SPLIT_MIRROR,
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
        FeatureRecord record(featurePages, 2, 1);
        const Platform::BYTE bFlags = record.Byte(4, 1);
        const Platform::BYTE bFlags2 = record.Byte(5, 2);
        const Platform::BYTE spares = record.Byte(6, 3);
        const std::uint32_t levels = record.DoubleWord(8, 5);
        flags[OVERPROVISIONING].value = Bit(bFlags2, 2);
        flags[ROAMING_SPARES].value = Bit(spares, 0);
        flags[REORDER].value = Bit(bFlags, 4);
        flags[MPG].value = Bit(bFlags, 0);
        flags[PARITY].value = Bit(bFlags2, 4);
        flags[NWAY].value = Bit(levels, 10);
        flags[SPLIT_MIRROR].value = Bit(bFlags, 6);
        flags[ONLINE_SPLIT_MIRROR].value = Bit(bFlags, 7);
        flags[WVT].value = Bit(levels, 4);
        flags[RAID50].value = Bit(levels, 7);
        flags[RAID60].value = Bit(levels, 8);
        flags[RAID_4K].value = Bit(bFlags2, 5);
        flags[MIN_STRIP].value = Bit(bFlags2, 6);
        flags[CLEAR_CONFIG].value = Bit(bFlags, 1);
    } else {
        Identify reply(identify);
        const bool extra = ExtraControllerFlagsValid(identify);
        const bool evenMore = EvenMoreControllerFlagsValid(identify);
        const std::uint32_t extraFlags = reply.Get(F::dwExtraControllerFlags);
        const std::uint32_t evenMoreFlags = reply.Get(F::dwEvenMoreControllerFlags);
        const std::uint32_t moreFlags = reply.Get(F::dwYetMoreControllerFlags);
        const bool hardwareRaid =
            !controller.AttributeEquals(ATTR_NAME_IS_SOFTWARE_RAID, ATTR_VALUE_IS_SOFTWARE_RAID_TRUE);
        const Platform::BYTE wvt = reply.Get(F::bWVTSupport);
        const Platform::BYTE byte0 = reply.ByteOf(F::pbFeaturesSupported, 0);
        const Platform::BYTE byte1 = reply.ByteOf(F::pbFeaturesSupported, 1);
        const Platform::BYTE byte4 = reply.ByteOf(F::pbFeaturesSupported, 4);
        const Platform::BYTE byte5 = reply.ByteOf(F::pbFeaturesSupported, 5);
        flags[OVERPROVISIONING].value = extra && Bit(extraFlags, 2);
        flags[ROAMING_SPARES].value = evenMore && Bit(evenMoreFlags, 18);
        flags[REORDER].value = Bit(moreFlags, 2);
        flags[MPG].value = Bit(moreFlags, 4);
        flags[PARITY].value = !Bit(moreFlags, 0);
        flags[NWAY].value = Bit(byte5, 0);
        flags[SPLIT_MIRROR].value = Bit(byte0, 6) && hardwareRaid;
        flags[ONLINE_SPLIT_MIRROR].value = Bit(byte4, 6) && hardwareRaid;
        flags[WVT].value = wvt >= 0xC0 && wvt <= 0xC9;
        flags[RAID50].value = Bit(byte1, 2);
        flags[RAID60].value = Bit(byte1, 4);
        flags[RAID_4K].value = false;
        flags[MIN_STRIP].value = extra && Bit(extraFlags, 24);
        flags[CLEAR_CONFIG].value = extra && Bit(extraFlags, 3);
    }
    const int first = controller.IsArrayModeActive() ? 0 : CLEAR_CONFIG;
    for (int i = first; i < COUNT; ++i) {
        SetYesNo(controller, flags[i].name, flags[i].value);
    }
}

void ReadDriveFeatureFlags(Schema::ArrayController& controller, const IdentifyReply& identify,
                           const FeaturePageList& featurePages, bool featurePagesSupported) {
    const bool oem = controller.AttributeEquals(ATTR_NAME_CONTROLLER_OEM_ID, ATTR_VALUE_CONTROLLER_OEM_ID_QZN);
    if (featurePagesSupported) {
        FeatureRecord record(featurePages, 6, 1);
        if (!record.Found()) {
            SetYesNo(controller, ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, false);
            return;
        }
        const Platform::BYTE flags1 = record.Byte(4, 1);
        const Platform::BYTE flags2 = record.Byte(5, 2);
        const Platform::BYTE oemFlags = record.Byte(6, 3);
        const Flag order[] = {
            {ATTR_NAME_NCQ_SUPPORTED, Bit(flags1, 0)},
            {ATTR_NAME_GASGAUGE_SUPPORTED, Bit(flags1, 1)},
            {ATTR_NAME_HBA_MODE_LED_SUPPORT, Bit(flags2, 0)},
            {ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, Bit(oemFlags, 0) && oem},
            {ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, Bit(flags1, 3)},
            {ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, Bit(flags2, 2)},
        };
        for (const Flag& flag : order) {
            SetYesNo(controller, flag.name, flag.value);
        }
        return;
    }
    Identify reply(identify);
    const bool evenMore = EvenMoreControllerFlagsValid(identify);
    const bool extra = ExtraControllerFlagsValid(identify);
    const std::uint32_t evenMoreFlags = reply.Get(F::dwEvenMoreControllerFlags);
    const Flag order[] = {
        {ATTR_NAME_NCQ_SUPPORTED, Bit(reply.Get(F::dwYetMoreControllerFlags), 9)},
        {ATTR_NAME_GASGAUGE_SUPPORTED, evenMore && Bit(evenMoreFlags, 12)},
        {ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED, evenMore && Bit(evenMoreFlags, 9)},
        {ATTR_NAME_HBA_MODE_LED_SUPPORT, extra && Bit(reply.Get(F::dwExtraControllerFlags), 19)},
        {ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT, evenMore && Bit(evenMoreFlags, 14) && oem},
        {ATTR_NAME_BIT14_MISCFLAGS_ID_PHYS_DRIVE_SUPPORT, false},
    };
    for (const Flag& flag : order) {
        SetYesNo(controller, flag.name, flag.value);
    }
}

} // namespace Operations
