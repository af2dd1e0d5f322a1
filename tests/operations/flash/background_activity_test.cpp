// Pause and resume of background activity on a simulated array controller:
// the controller commands as they leave the host, read at literal offsets.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/device.h"
#include "operations/flash/write_background_activity.h"
#include "platform/sim/array_controller.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/bmic/bmic_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;

class BackgroundActivity : public BmicTests::ControllerFixture {
protected:
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        Interface::SysMod::CacheResetForTesting();
        device.reset(new Schema::ArrayController(BmicTests::ControllerNode(), 64, 128, "1"));
    }
    void TearDown() override {
        device.reset();
        Interface::SysMod::CacheResetForTesting();
        BmicTests::ControllerFixture::TearDown();
    }
    Core::OperationReturn Perform(const char* state, const char* hotPlug) {
        Operations::WriteBackgroundActivity operation;
        if (state) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                                  ATTR_NAME_BACKGROUND_ACTIVITY_STATE, Core::AttributeValue(state));
        }
        if (hotPlug) {
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                                  ATTR_NAME_DISABLE_HOTPLUG_EVENTS, Core::AttributeValue(hotPlug));
        }
        return operation.visit(*device);
    }
    std::unique_ptr<Schema::ArrayController> device;
};

TEST_F(BackgroundActivity, PauseAndResumeCarryTheHotPlugFlag) {
    struct Case {
        const char* state;
        const char* hotPlug;
        Bytes cdb; // the ten bytes of the controller command block
    } cases[] = {
        {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, nullptr,
         {0x27, 0, 0, 0, 0, 1, 0x98, 0x02, 0x00, 0x00}},
        {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE,
         {0x27, 0, 0, 0, 0, 0, 0x98, 0x02, 0x00, 0x00}},
        {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE,
         {0x27, 0, 0, 0, 0, 0, 0x99, 0x02, 0x00, 0x00}},
        {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE,
         {0x27, 0, 0, 0, 0, 1, 0x99, 0x02, 0x00, 0x00}},
        // Any other hot-plug text is false.
        {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, "yes",
         {0x27, 0, 0, 0, 0, 0, 0x99, 0x02, 0x00, 0x00}},
    };
    size_t already = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + (c.hotPlug ? c.hotPlug : "(none)"));
        EXPECT_TRUE(Perform(c.state, c.hotPlug).IsSuccess());
        std::vector<BmicTests::Sent> sent = SentCommands();
        ASSERT_EQ(already + 1, sent.size());
        EXPECT_EQ(c.cdb, sent.back().block);
        already = sent.size();
    }
    // The simulator decoded the no-data command and its parameter.
    const auto& received = controller->ReceivedControllerCommands();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(0x99, received.back().opcode);
    EXPECT_EQ(0u, received.back().parameter);
}

TEST_F(BackgroundActivity, OtherOrMissingStateSendsNothingAndFailuresAreIgnored) {
    EXPECT_TRUE(Perform("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", nullptr).IsSuccess());
    Core::OperationReturn missing = Perform(nullptr, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
              missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_TRUE(SentCommands().empty());

    // A controller that refuses the pause: the operation still succeeds.
    controller->ScriptCommandStatus(1, 5, 0x98);
    EXPECT_TRUE(Perform(ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, nullptr).IsSuccess());
    EXPECT_FALSE(SentCommands().empty());
}

} // namespace
