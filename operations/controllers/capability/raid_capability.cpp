/*
 * Builds the tree of RAID levels a controller offers, each level carrying its possible stripe
 * sizes. CreateRaidCapability is the guarded entrance, used by ReadArrayControllerInfo, and
 * BuildRaidCapability does the work: it locates the controller, picks defaults by name and
 * firmware family, settles the smallest and largest stripe, and calls AddLevel for each level that
 * the flags and attributes permit. Classes and instances alternate on the way down, from the RAID
 * class to a level, to its stripe size class, to the sizes.
 */
#include "operations/controllers/capability/raid_capability.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "operations/controllers/info/read_array_controller_info.h"
#include "schema/array_controller.h"

#include <cstdint>
#include <string>

namespace Operations {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const std::uint16_t kDefaultMinimum = 16;

// Defaults and switches of one controller class.
struct StripeDefaults {
    // The defaults are decimal text because AddLevel compares them with the text of each size it
    // generates.
    const char* mirror;
    const char* raid5;
    const char* raid6;
    const char* raid50And60;
    // Chooses the parity maximum when the controller publishes no mirror limit: 512 if set,
    // otherwise 128.
    bool wideFallback;
    // Raises the ceiling on a published mirror maximum from 512 to 2048.
    bool cap2048;
};

bool IsOneOf(const std::string& text, std::initializer_list<const char*> values) {
    for (const char* value : values) {
        if (text == value) {
            return true;
        }
    }
    return false;
}

StripeDefaults DefaultsFor(const std::string& name, const std::string& family) {
    // The name is tested before the families, so this controller gets its row whatever family it
    // reports.
    if (name == ATTR_VALUE_CONTROLLER_NAME_CARVELLO) {
        return {"256", "128", "32", "32", true, false};
    }
    if (IsOneOf(family, {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUARVO,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA})) {
        return {"512", "128", "128", "32", true, false};
    }
    if (family == ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_MIRELO) {
        return {"512", "512", "512", "512", true, false};
    }
    if (IsOneOf(family, {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ZANTHEX,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELDRANO,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_BROVANT,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PRAVEL})) {
        return {"512", "512", "512", "512", true, true};
    }
    // The name in this condition is reached only after the family tests above, so a controller of
    // that name in one of those families takes the family's row instead.
    if (IsOneOf(family, {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SOLVANTIS,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM,
                         ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKEL}) ||
        name == ATTR_VALUE_CONTROLLER_NAME_TOLVARN) {
        return {"256", "128", "32", "32", true, false};
    }
    // Covers every name and family not matched above, including empty text.
    return {"256", "32", "32", "32", false, false};
}

std::uint16_t Read16(const Core::Device& controller, const char* name) {
    return controller.GetAttribute(name).Get<unsigned short>();
}

// The configured minimum when supported and present and not 0; else 16.
std::uint16_t Minimum(const Core::Device& controller, bool supported, const char* name) {
    if (!supported || !controller.HasAttribute(name)) {
        return kDefaultMinimum;
    }
    // A stored 0 must not get through: AddLevel ends its loop at a size of 0, so the level would
    // be left without sizes.
    std::uint16_t value = Read16(controller, name);
    return value == 0 ? kDefaultMinimum : value;
}

Common::shared_ptr<Core::Capability> NewClass(const char* attributeName) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        attributeName, ATTR_VALUE_INSTANCE_TYPE_STRING, ATTR_VALUE_CARDINALITY_SINGLE,
        ATTR_VALUE_ACTION_NONE, ATTR_VALUE_INSTANCE_RANGE_CLOSED));
}

void AddLevel(Core::Capability& raidClass, const char* level, std::uint16_t smallest,
              std::uint16_t largest, const char* defaultText) {
    Common::shared_ptr<Core::Capability> levelInstance(
        new CapabilityInstance(Core::AttributeValue(level), false, false));
    Core::CapabilityPublisher::PublishCapability(raidClass, levelInstance);
    Common::shared_ptr<Core::Capability> sizes = NewClass(ATTR_NAME_STRIPE_SIZE);
    Core::CapabilityPublisher::PublishCapability(*levelInstance, sizes);
    // Sizes double from the smallest: 16 to 512 gives 16, 32, 64, 128, 256 and 512. If the
    // smallest exceeds the largest, the level stays published with an empty size class. A default
    // outside the generated sizes marks nothing, as with a default of 512 and a largest of 256.
    for (std::uint64_t size = smallest; size != 0 && size <= largest; size *= 2) {
        const std::string text = std::to_string(size);
        Common::shared_ptr<Core::Capability> instance(
            new CapabilityInstance(Core::AttributeValue(Common::Any(static_cast<unsigned long long>(size))),
                                   text == defaultText, false));
        Core::CapabilityPublisher::PublishCapability(*sizes, instance);
    }
}

} // namespace

Common::shared_ptr<Core::Capability> CreateRaidCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> result(new Core::Capability());
    Common::shared_ptr<Core::Device> owner = FindOwningController(device);
    // The cast is made on the device itself and not on its owner, so a device that merely sits
    // below an array controller gets an empty capability. The null test has to precede
    // IsArrayModeActive in the condition below.
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(device.get());
    if (owner && owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) &&
        controller != nullptr && controller->IsArrayModeActive()) {
        result = BuildRaidCapability(device);
    }
    return result;
}

// Does not test whether array mode is active; that check belongs to CreateRaidCapability, and a
// direct caller gets the levels regardless. Without an owner or an array controller below it, the
// result is a root with no classes.
Common::shared_ptr<Core::Capability> BuildRaidCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Device> owner = FindOwningController(device);
    if (!owner) {
        return root;
    }
    Core::DeviceFinder finder(owner);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER));
    Common::shared_ptr<Core::Device> found = finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(found.get());
    if (controller == nullptr) {
        return root;
    }

    const StripeDefaults defaults =
        DefaultsFor(controller->GetAttributeText(ATTR_NAME_CONTROLLER_NAME),
                    controller->GetAttributeText(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY));

    std::uint16_t mirrorMaximum = Read16(*controller, ATTR_NAME_RAID_01_STRIPE_SIZE);
    std::uint16_t raid5Maximum = Read16(*controller, ATTR_NAME_RAID_45_STRIPE_SIZE);
    std::uint16_t raid6Maximum = Read16(*controller, ATTR_NAME_RAID_6_STRIPE_SIZE);
    // The mirror limit stands for all three: only when it is not 0 are the published parity limits
    // used. A published mirror limit of 1024 becomes 512 without cap2048 and stays 1024 with it.
    if (mirrorMaximum != 0) {
        const std::uint16_t mirrorCap = defaults.cap2048 ? 2048 : 512;
        if (mirrorMaximum > mirrorCap) {
            mirrorMaximum = mirrorCap;
        }
        if (raid5Maximum > 2048) {
            raid5Maximum = 2048;
        }
        if (raid6Maximum > 2048) {
            raid6Maximum = 2048;
        }
    } else {
        // No stripe limits published: fall back, ignoring the parity ones.
        mirrorMaximum = 512;
        // For an unlisted controller with the minimum of 16, RAID 5 then offers 16, 32, 64 and
        // 128, with 32 as the default.
        raid5Maximum = raid6Maximum = defaults.wideFallback ? 512 : 128;
    }

    const bool minimumsSupported = controller->IsAttributeTrue(ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED);
    const std::uint16_t mirrorMinimum =
        Minimum(*controller, minimumsSupported, ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE);
    const std::uint16_t parityMinimum =
        Minimum(*controller, minimumsSupported, ATTR_NAME_MIN_PARITY_STRIP_SIZE);

    // The parity flag is a precondition for RAID 5, 6, 50 and 60, each of which needs one more
    // flag or attribute, while adm alone adds both ADM levels. With all three flags at 0, RAID 0,
    // 1 and 10 remain.
    const bool parity = controller->GetRaidCapabilityFlag0() != 0;
    const bool adm = controller->GetRaidCapabilityFlag1() != 0;
    const bool raid5 = controller->GetRaidCapabilityFlag2() != 0;

    Common::shared_ptr<Core::Capability> raidClass = NewClass(ATTR_NAME_RAID);
    Core::CapabilityPublisher::PublishCapability(*root, raidClass);
    AddLevel(*raidClass, ATTR_VALUE_RAID_0, mirrorMinimum, mirrorMaximum, defaults.mirror);
    AddLevel(*raidClass, ATTR_VALUE_RAID_1, mirrorMinimum, mirrorMaximum, defaults.mirror);
    if (adm) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_1ADM, mirrorMinimum, mirrorMaximum, defaults.mirror);
    }
    AddLevel(*raidClass, ATTR_VALUE_RAID_10, mirrorMinimum, mirrorMaximum, defaults.mirror);
    if (adm) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_10ADM, mirrorMinimum, mirrorMaximum, defaults.mirror);
    }
    if (parity && raid5) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_5, parityMinimum, raid5Maximum, defaults.raid5);
    }
    if (parity && controller->IsAttributeTrue(ATTR_NAME_IS_WVT_SUPPORTED)) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_6, parityMinimum, raid6Maximum, defaults.raid6);
    }
    // RAID 50 shares the maximum of RAID 5, and RAID 60 that of RAID 6, but both take their
    // default from a separate column: where RAID 5 defaults to 128, RAID 50 can default to 32.
    if (parity && controller->IsAttributeTrue(ATTR_NAME_RAID_50_SUPPORTED)) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_50, parityMinimum, raid5Maximum,
                 defaults.raid50And60);
    }
    if (parity && controller->IsAttributeTrue(ATTR_NAME_RAID_60_SUPPORTED)) {
        AddLevel(*raidClass, ATTR_VALUE_RAID_60, parityMinimum, raid6Maximum,
                 defaults.raid50And60);
    }
    return root;
}

Common::shared_ptr<Core::Capability>
ReadArrayControllerInfo::CreateCapability(Common::shared_ptr<Core::Device> device) {
    return CreateRaidCapability(device);
}

} // namespace Operations
