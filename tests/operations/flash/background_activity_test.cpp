// Pause and resume of background activity on a simulated array controller:
// the controller commands as they leave the host, read at literal offsets.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "operations/flash/write_background_activity.h"
#include "platform/sim/adapters/array_controller.h"
#include "schema/array_controller.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/sysmod/commands/command_test_support.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;

// Fixture that runs the operation on a schema controller whose node address leads to the simulated
// one. Tests call Perform() and then look at the commands that reached the simulator.
class BackgroundActivity : public BmicTests::ControllerFixture {
protected:
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        // The cache is cleared once the base has set up its controller and before the device
        // exists, so nothing read in an earlier test is used for this one.
        Interface::SysMod::CacheResetForTesting();
        device.reset(new Schema::ArrayController(BmicTests::ControllerNode(), 64, 128, "1"));
    }
    void TearDown() override {
        // The device goes first, while the simulated controller it points to is still there.
        device.reset();
        Interface::SysMod::CacheResetForTesting();
        BmicTests::ControllerFixture::TearDown();
    }
    // Runs one operation with the arguments given. A null pointer leaves that argument out
    // altogether, which is a different case from passing some other text. The operation is made
    // anew on each call, so no argument carries over.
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

// In the expected blocks, byte 6 is the command, 0x98 to pause and 0x99 to resume, and byte 5 is
// the hot-plug flag. Without a hot-plug argument the flag is 1, the same as for the true value.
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
    // The log of sent commands grows over the rows, so each row compares with the count before it:
    // exactly one new command, and the last entry is its own.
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
    // The last row resumes with a hot-plug text that counts as false, hence 0x99 and a zero
    // parameter.
    EXPECT_EQ(0x99, received.back().opcode);
    EXPECT_EQ(0u, received.back().parameter);
}

TEST_F(BackgroundActivity, OtherOrMissingStateSendsNothingAndFailuresAreIgnored) {
    // An unknown state is accepted without error but sends nothing, while a missing one is
    // reported together with the argument's name. The empty log below covers both calls.
    EXPECT_TRUE(Perform("ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", nullptr).IsSuccess());
    Core::OperationReturn missing = Perform(nullptr, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
              missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
    EXPECT_TRUE(SentCommands().empty());

    // A controller that refuses the pause: the operation still succeeds.
    controller->ScriptCommandStatus(1, 5, 0x98);
    EXPECT_TRUE(Perform(ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, nullptr).IsSuccess());
    // Shows that the pause did go out, so the success above is a refusal being ignored and not a
    // command left unsent.
    EXPECT_FALSE(SentCommands().empty());
}

} // namespace

namespace {

const char HBA_PATH[] = "\\\\.\\Scsi2:";
// The same eight bytes appear as hex text in the SEP's node address and its last argument; the
// three must agree for the request to reach this target.
const Platform::Sim::SasAddress SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};

// A SEP behind a CSMI host bus adapter: the request goes through the SEP's
// own CSMI transport to the adapter, addressed by the SEP's SAS address.
TEST(BackgroundActivityBehindAdapter, SepPausesOnAnyTextButTheResumeValue) {
    auto machine = std::make_shared<Platform::Sim::Machine>();
    auto hba = machine->AddAdapter(Platform::Sim::DriverKind::CsmiHba, HBA_PATH);
    // The 3 here is the 3 in the node address CSMI:3 below.
    hba->AddSasTarget(3, SAS, CommandTests::MakeSep());
    Platform::Sim::InstallMachine(machine);
    {
        // The inner block ends the SEP's life before the machine is uninstalled.
        Schema::SEP sep(SenderTests::Node(HBA_PATH, "3", "CSMI:3:5000C50012345678"), 1,
                        "5000C50012345678");
        // The values alternate so that each step has to change the adapter's state. The unknown
        // text in the third step pauses here, whereas a controller is sent nothing for it.
        struct Step {
            const char* state;
            bool paused;
        } steps[] = {
            {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, true},
            {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, false},
            {"ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_PAUSED", true},
            {ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, false},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.state);
            Operations::WriteBackgroundActivity operation;
            operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT,
                                  ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                                  Core::AttributeValue(step.state));
            EXPECT_TRUE(operation.visit(sep).IsSuccess());
            // Asks the simulated adapter for its own state at this address, so the check covers
            // the effect of the request and not just its return value.
            EXPECT_EQ(step.paused, hba->IsPaused(SAS));
        }
        // A missing state sends nothing.
        const size_t requests = machine->RequestLog().size();
        Operations::WriteBackgroundActivity missing;
        EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING,
                  missing.visit(sep).GetAttributeText(ATTR_NAME_STATUS));
        // The log already holds the requests of the four steps, so an unchanged count is what
        // proves that nothing was sent.
        EXPECT_EQ(requests, machine->RequestLog().size());
    }
    Platform::Sim::UninstallMachine();
}

} // namespace
