// The capability-mask switches and the operation that sets them.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/mod_root.h"
#include "operations/config/write_set_capability_mask.h"
#include "sysmod/identification/capability_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Interface::SysMod::CapabilityMaskSwitch;
using Interface::SysMod::CapabilityMaskSwitches;
using Interface::SysMod::IsCapabilityMaskSwitchOn;

// Checks a table of 16 switches, each backed by a byte, and the operation that sets them by name
// and value text. The bytes are shared by the table, the operation, the description and separate
// reader functions, so a test changes them through the operation and looks at the result from the
// other sides. Because they outlive a test, the fixture saves them before each one and puts them
// back afterwards. The last switch is stored inverted, so its byte and its on/off state must be
// kept apart.
const CapabilityMaskSwitch& Switch(size_t number) { // 1-based, as listed
    // Switch(8) is element 7. The number must be at least 1, as 0 would wrap round to a huge
    // index.
    return CapabilityMaskSwitches()[number - 1];
}

// Restores every switch after each test.
class CapabilityMask : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
            // Saves the raw byte and not the on/off answer, since for the inverted switch the two
            // differ and writing the answer back would flip it.
            saved.push_back(*CapabilityMaskSwitches()[i].byte);
        }
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    // Element i of the saved bytes belongs to element i of the table. Looping over the saved count
    // restores just what was recorded.
    void TearDown() override {
        for (size_t i = 0; i < saved.size(); ++i) {
            *CapabilityMaskSwitches()[i].byte = saved[i];
        }
    }
    // Applies all entries in one operation, in the order given, under a single tag. The tag can be
    // replaced to test how an entry that is not an argument is handled.
    std::string Perform(const std::vector<std::pair<std::string, std::string>>& entries,
                        Core::DeviceOperation::EnAction tag = Core::DeviceOperation::ACTION_ARGUMENT) {
        Operations::WriteSetCapabilityMask operation;
        for (const auto& entry : entries) {
            operation.AddArgument(tag, entry.first, Core::AttributeValue(entry.second));
        }
        // The cast is valid because SetUp creates the root as a ModRoot.
        Core::OperationReturn result =
            operation.visit(static_cast<Schema::ModRoot&>(*root));
        size_t attributes = 0;
        for (auto it = result.AttributesBegin(); it != result.AttributesEnd(); ++it) {
            ++attributes;
        }
        // The result names no offending entry, even on failure, so callers can judge only by the
        // status and the switches.
        EXPECT_EQ(1u, attributes); // the status alone
        return result.GetAttributeText(ATTR_NAME_STATUS);
    }
    std::vector<uint8_t> saved;
    Common::shared_ptr<Core::Device> root;
};

TEST_F(CapabilityMask, StartValuesAndTheirDescription) {
    std::vector<size_t> on;
    for (size_t n = 1; n <= 16; ++n) {
        if (IsCapabilityMaskSwitchOn(Switch(n))) {
            on.push_back(n);
        }
    }
    EXPECT_EQ((std::vector<size_t>{8, 10, 11, 12, 13, 14, 16}), on);
    // Byte 0 while the switch is listed as on: number 16 is the inverted one.
    EXPECT_EQ(0, *Switch(16).byte);
    EXPECT_EQ(std::string(ATTR_NAME_CAPABILITY_MASK_ANY_SEP_FLASH), Switch(8).name);
    EXPECT_EQ(std::string(ATTR_NAME_CAPABILITY_MASK_SSD_TESSEL_PATH_DEFAULT), Switch(16).name);

    Operations::WriteSetCapabilityMask operation;
    Common::shared_ptr<Core::Capability> description = operation.CreateCapability(root);
    // Collected over all classes in table order, so with one default per class, defaults[7]
    // belongs to switch 8 and defaults[9] to switch 10.
    std::vector<std::string> current, defaults, classes;
    for (auto c = description->InstancesBegin(); c != description->InstancesEnd(); ++c) {
        const std::string className = (*c)->GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        classes.push_back(className);
        std::vector<std::string> values;
        for (auto i = (*c)->InstancesBegin(); i != (*c)->InstancesEnd(); ++i) {
            // An instance joined to its class holds its value under the class's name.
            const std::string value = (*i)->GetAttributeText(className);
            values.push_back(value);
            if ((*i)->AttributeEquals(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE)) {
                current.push_back(value);
            }
            if ((*i)->AttributeEquals(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
                defaults.push_back(value);
            }
        }
        // Must be fatal, because the next line reads the first value.
        ASSERT_EQ(2u, values.size());
        EXPECT_NE(std::string::npos, values[0].find("_ENABLE")); // on value first
    }
    ASSERT_EQ(16u, classes.size());
    EXPECT_EQ(ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL, classes[0]);
    EXPECT_EQ(16u, current.size());
    size_t currentOn = 0;
    for (const std::string& value : current) {
        // Adds 1 for an on value and 0 for an off value, as "_DISABLE" does not contain "_ENABLE".
        // The total of 7 matches the seven switches found on at the start.
        currentOn += value.find("_ENABLE") != std::string::npos;
    }
    EXPECT_EQ(7u, currentOn);
    EXPECT_EQ(16u, defaults.size());
    // Switch 8 starts on, but its default is the off value.
    EXPECT_EQ(ATTR_VALUE_CAPABILITY_MASK_ANY_SEP_FLASH_DISABLE, defaults[7]);
    EXPECT_EQ(ATTR_VALUE_CAPABILITY_MASK_ENCRYPTION_SUPPORT_ENABLE, defaults[9]);
}

TEST_F(CapabilityMask, TheWalkStopsAtABadEntryKeepingEarlierOnes) {
    // The first entry is applied, the second has an unknown name and ends the walk, and the third
    // is never reached. Switch 1 therefore stays on although the status is failure, and switch 3
    // stays off although its entry is valid.
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE,
              Perform({{ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL,
                        ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE},
                       {"ATTR_NAME_CAPABILITY_MASK_NONE", ATTR_VALUE_CAPABILITY_MASK_BXT_ENABLE},
                       {ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER,
                        ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE}}));
    EXPECT_TRUE(IsCapabilityMaskSwitchOn(Switch(1)));
    EXPECT_FALSE(IsCapabilityMaskSwitchOn(Switch(3)));
    EXPECT_FALSE(Interface::SysMod::IsGenericControllerFlagOn());

    // A tag other than the argument tag fails before anything changes.
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE,
              Perform({{ATTR_NAME_CAPABILITY_MASK_BXT, ATTR_VALUE_CAPABILITY_MASK_BXT_ENABLE}},
                      Core::DeviceOperation::ACTION_NONE));
    EXPECT_FALSE(IsCapabilityMaskSwitchOn(Switch(2)));
    // No entries at all: success.
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, Perform({}));
}

TEST_F(CapabilityMask, ValuesApplyInOrderUnknownTextsAreIgnoredAndTheInvertedByte) {
    // The offline switch is set on and then off, and the later entry wins. The two sanitize texts
    // match neither value, the second because of its lower case, so they change nothing and still
    // do not fail the operation or stop the entries after them.
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS,
              Perform({{ATTR_NAME_CAPABILITY_MASK_OFFLINE, ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE},
                       {ATTR_NAME_CAPABILITY_MASK_OFFLINE, ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE},
                       {ATTR_NAME_CAPABILITY_MASK_SANITIZE_SUPPORT, "TRUE"},
                       {ATTR_NAME_CAPABILITY_MASK_SANITIZE_SUPPORT,
                        "attr_value_capability_mask_sanitize_support_disable"},
                       {ATTR_NAME_CAPABILITY_MASK_SSD_TESSEL_PATH_DEFAULT,
                        ATTR_VALUE_CAPABILITY_MASK_SSD_TESSEL_PATH_DEFAULT_DISABLE},
                       {ATTR_NAME_CAPABILITY_MASK_TESSEL_CACHE_SUPPORT,
                        ATTR_VALUE_CAPABILITY_MASK_TESSEL_CACHE_SUPPORT_DISABLE}}));
    EXPECT_FALSE(IsCapabilityMaskSwitchOn(Switch(4)));
    EXPECT_EQ(1, Interface::SysMod::GetSanitizeSupportCapability());
    // Disabling the inverted switch writes 1 to its byte, where an ordinary switch would get 0.
    EXPECT_EQ(1, *Switch(16).byte);
    EXPECT_FALSE(IsCapabilityMaskSwitchOn(Switch(16)));
    // The readers see the same bytes.
    EXPECT_EQ(0, Interface::SysMod::GetTesselCacheSupportCapability());

    Operations::WriteSetCapabilityMask operation;
    Common::shared_ptr<Core::Capability> description = operation.CreateCapability(root);
    auto last = description->InstancesBegin();
    // Fifteen steps from the first class lead to the sixteenth, the inverted switch.
    for (int i = 0; i < 15; ++i) {
        ++last;
    }
    auto off = (*last)->InstancesBegin();
    // The on value comes first, so one step gives the off value. It must be marked current
    // although the byte is 1, which shows that the description honours the inversion too.
    ++off;
    EXPECT_TRUE((*off)->AttributeEquals(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE));
}

} // namespace
