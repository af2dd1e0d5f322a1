// What the array-controller flash, ROM toggle and soft reset offer (filters
// and capability), and the toggle and soft reset on a simulated controller.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "core/devices/device_publisher.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "core/devices/mod_root.h"
#include "foundation/shared_ptr.h"
#include "operations/flash/controller/write_flash_array_controller_firmware.h"
#include "operations/flash/controller/write_soft_reset_array_controller.h"
#include "operations/flash/controller/write_toggle_active_rom_image.h"
#include "platform/sim/controller/firmware_flash.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/sense.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/bmic/bmic_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
// Covers two sides of the controller operations: when they are offered, and what the ROM toggle
// and soft reset do once performed. The first fixture needs no simulated hardware; it sets
// attributes on a published controller and reads the filter's verdict or the capability tree. The
// second attaches simulated firmware, performs an operation, then inspects the sent blocks, the
// result attributes and the firmware's counters. Table rows share one controller within a test, so
// each row has to set or remove every attribute it depends on.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// The answer of a filter reduced to what the tests compare. The reason is empty text when the
// operation is available.
struct Verdict {
    bool available;
    std::string reason;
};

class ControllerOffers : public ::testing::Test {
protected:
    // The controller is published under a root, so the filters see it as part of a device tree.
    // The fixture keeps both handles, which keeps the pair alive for the whole test.
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
    }
    // A null value removes the attribute, so a row that wants it absent does not inherit the value
    // set by the row before.
    void Set(const char* name, const char* value) {
        if (value) {
            controller->SetAttribute(Attribute(name, value));
        } else {
            controller->RemoveAttribute(name);
        }
    }
    // Runs the operation's own filter on the controller without performing the operation. A reason
    // that is not set reads as empty text.
    Verdict Apply(Core::DeviceOperation& operation) {
        shared_ptr<Core::Filter> filter = operation.GetFilter();
        Core::FilterReturn verdict = Core::Filter::Apply(*filter, controller);
        return {verdict.available, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON)};
    }
    shared_ptr<Device> root, controller;
};

// A missing lock attribute counts as unlocked, and only the true value refuses the flash.
TEST_F(ControllerOffers, FlashIsRefusedOnlyForAFirmwareLock) {
    struct Case {
        const char* status;
        const char* firmwareLock;
        bool available;
    } cases[] = {
        {ATTR_VALUE_STATUS_OK, nullptr, true},
        {ATTR_VALUE_STATUS_OK, ATTR_VALUE_ENCRYPTION_FW_LOCKED_FALSE, true},
        {ATTR_VALUE_STATUS_OK, ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE, false},
        // The controller's status does not matter to this filter.
        {ATTR_VALUE_STATUS_NOT_OK, nullptr, true},
        {ATTR_VALUE_STATUS_NOT_OK, ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.firmwareLock ? c.firmwareLock : "(none)"));
        Set(ATTR_NAME_STATUS, c.status);
        Set(ATTR_NAME_ENCRYPTION_FW_LOCKED, c.firmwareLock);
        Operations::WriteFlashArrayControllerFirmware flash;
        Verdict verdict = Apply(flash);
        EXPECT_EQ(c.available, verdict.available);
        EXPECT_EQ(c.available ? "" : ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED,
                  verdict.reason);
    }
}

// One class of a capability: name, type, range and instances with their
// default/current flags ("value" "D" "C").
std::vector<std::string> Describe(const shared_ptr<Core::Capability>& root) {
    // The result is a flat list: one line for a class, then one line indented by two spaces for
    // each of its instances. Comparing it as a whole also fixes the order and catches an extra
    // class or instance.
    std::vector<std::string> lines;
    for (auto c = root->InstancesBegin(); c != root->InstancesEnd(); ++c) {
        const std::string name = (*c)->GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        lines.push_back(name + " " + (*c)->GetAttributeText(ATTR_NAME_INSTANCE_TYPE) + " " +
                        (*c)->GetAttributeText(ATTR_NAME_CARDINALITY) + " " +
                        (*c)->GetAttributeText(ATTR_NAME_ACTION) + " " +
                        (*c)->GetAttributeText(ATTR_NAME_INSTANCE_RANGE));
        for (auto i = (*c)->InstancesBegin(); i != (*c)->InstancesEnd(); ++i) {
            // An absent attribute and an empty value both read as empty text, so presence is
            // checked separately. The file name class relies on this, since its single instance is
            // the empty string.
            EXPECT_TRUE((*i)->HasAttribute(name));
            std::string line = "  '" + (*i)->GetAttributeText(name) + "'";
            if ((*i)->AttributeEquals(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
                line += " D";
            }
            if ((*i)->AttributeEquals(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE)) {
                line += " C";
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// PUKA is offered only when the family matches and the support attribute is true; the other rows
// each break one of the two conditions. The file name class appears in every row, so a missing
// PUKA class does not block the flash itself.
TEST_F(ControllerOffers, FlashCapabilityOffersPukaOnlyOnTheFamilyThatSupportsIt) {
    const std::vector<std::string> file = {
        std::string(ATTR_NAME_FIRMWARE_FILE_NAME) + " " + ATTR_VALUE_INSTANCE_TYPE_FILE + " " +
            ATTR_VALUE_CARDINALITY_SINGLE + " " + ATTR_VALUE_ACTION_ABSOLUTE + " " +
            ATTR_VALUE_INSTANCE_RANGE_OPEN,
        "  '' D",
    };
    // The longer list starts with the file name lines, so the PUKA class has to come second, with
    // enable before disable. Disable is both the default and the current value.
    std::vector<std::string> withPuka = file;
    withPuka.push_back(std::string(ATTR_NAME_PUKA) + " " + ATTR_VALUE_INSTANCE_TYPE_STRING + " " +
                       ATTR_VALUE_CARDINALITY_SINGLE + " " + ATTR_VALUE_ACTION_ABSOLUTE + " " +
                       ATTR_VALUE_INSTANCE_RANGE_CLOSED);
    withPuka.push_back(std::string("  '") + ATTR_VALUE_PUKA_ENABLE + "'");
    withPuka.push_back(std::string("  '") + ATTR_VALUE_PUKA_DISABLE + "' D C");
    struct Case {
        const char* family;
        const char* supported;
        bool puka;
    } cases[] = {
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, ATTR_VALUE_IS_PUKA_SUPPORTED_TRUE, true},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, ATTR_VALUE_IS_PUKA_SUPPORTED_FALSE, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DKV_HALDRIM, nullptr, false},
        {ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DURNA, ATTR_VALUE_IS_PUKA_SUPPORTED_TRUE, false},
        {nullptr, ATTR_VALUE_IS_PUKA_SUPPORTED_TRUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family ? c.family : "(no family)") + " " +
                     (c.supported ? c.supported : "(none)"));
        Set(ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY, c.family);
        Set(ATTR_NAME_IS_PUKA_SUPPORTED, c.supported);
        Operations::WriteFlashArrayControllerFirmware flash;
        EXPECT_EQ(c.puka ? withPuka : file, Describe(flash.CreateCapability(controller)));
    }
}

// A missing recovery ROM attribute does not block the toggle; only the false value does. When the
// status and the ROM support are both bad, the status is the reason given, so it takes precedence.
// The soft reset is checked in each row and stays available throughout.
TEST_F(ControllerOffers, ToggleNeedsAnOkControllerAndRecoveryRomSupportSoftResetNothing) {
    struct Case {
        const char* status;
        const char* recoveryRom;
        const char* toggleReason; // "" when offered
    } cases[] = {
        {ATTR_VALUE_STATUS_OK, nullptr, ""},
        {ATTR_VALUE_STATUS_OK, ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE, ""},
        {ATTR_VALUE_STATUS_OK, ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE,
         ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED},
        {ATTR_VALUE_STATUS_NOT_OK, ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE,
         ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK},
        {ATTR_VALUE_STATUS_NOT_OK, ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE,
         ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.recoveryRom ? c.recoveryRom : "(none)"));
        Set(ATTR_NAME_STATUS, c.status);
        Set(ATTR_NAME_RECOVERY_ROM_SUPPORTED, c.recoveryRom);
        Operations::WriteToggleActiveRomImage toggle;
        Verdict verdict = Apply(toggle);
        // The expected availability is derived from the reason: an empty one means that the toggle
        // is offered.
        EXPECT_EQ(std::string(c.toggleReason).empty(), verdict.available);
        EXPECT_EQ(c.toggleReason, verdict.reason);
        Operations::WriteSoftResetArrayController reset;
        EXPECT_TRUE(Apply(reset).available);
    }
}

class RomToggleAndSoftReset : public BmicTests::ControllerFixture {
protected:
    // The firmware is attached to the controller of the base fixture, so that fixture must be set
    // up first. The cache is reset so that no reply from an earlier test is used.
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        Interface::SysMod::CacheResetForTesting();
        firmware = Platform::Sim::ControllerFirmware::Attach(
            *controller, Platform::Sim::IdentifyControllerReply(64, 128));
        device.reset(new Schema::ArrayController(BmicTests::ControllerNode(), 64, 128, "1"));
    }
    void TearDown() override {
        device.reset();
        Interface::SysMod::CacheResetForTesting();
        BmicTests::ControllerFixture::TearDown();
    }
    // The operation type cannot be deduced from the arguments, so callers name it, as in
    // Perform<Operations::WriteToggleActiveRomImage>(). A new operation is built for each call.
    template <class Operation> Core::OperationReturn Perform() {
        Operation operation;
        // Arguments are ignored.
        operation.AddArgument(Core::DeviceOperation::ACTION_ARGUMENT, ATTR_NAME_PUKA,
                              Core::AttributeValue(ATTR_VALUE_PUKA_ENABLE));
        return operation.visit(*device);
    }
    std::unique_ptr<Schema::ArrayController> device;
    std::shared_ptr<Platform::Sim::ControllerFirmware> firmware;
};

// The places where a command can fail: the target's check condition, the command status, or the
// driver call itself.
enum class Fault { None, CheckCondition, CommandStatus, DriverError };

// The fault is tied to one opcode, so scripting the toggle leaves the soft reset alone and the
// other way round. The first two faults still produce an answer with a command status, while the
// driver error ends the call with an operating system error and no such status.
void Script(Fault fault, Platform::Sim::ArrayController& controller,
            Platform::Sim::Adapter& adapter, uint8_t opcode) {
    switch (fault) {
    case Fault::None:
        break;
    case Fault::CheckCondition:
        controller.ScriptControllerReply(Platform::Sim::CheckCondition(5, 0x24, 0), 1, opcode);
        break;
    case Fault::CommandStatus:
        controller.ScriptCommandStatus(4, 1, opcode);
        break;
    case Fault::DriverError:
        adapter.FailControllerCommands(opcode, Platform::ERROR_IO_DEVICE);
        break;
    }
}

// The two blocks differ only in byte 6, the opcode: 0xFC for the toggle and 0x40 for the soft
// reset. The counters show that the simulated firmware acted on each command once.
TEST_F(RomToggleAndSoftReset, EachSendsOneNoDataCommand) {
    EXPECT_TRUE(Perform<Operations::WriteToggleActiveRomImage>().IsSuccess());
    EXPECT_TRUE(Perform<Operations::WriteSoftResetArrayController>().IsSuccess());
    std::vector<BmicTests::Sent> sent = SentCommands();
    // The count is asserted before the entries are indexed, and it also rules out an extra command
    // such as a retry.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((Platform::Sim::Bytes{0x27, 0, 0, 0, 0, 0, 0xFC, 0x02, 0x00, 0x00}), sent[0].block);
    EXPECT_EQ((Platform::Sim::Bytes{0x27, 0, 0, 0, 0, 0, 0x40, 0x02, 0x00, 0x00}), sent[1].block);
    EXPECT_EQ(1u, firmware->Toggles());
    EXPECT_EQ(1u, firmware->SoftResets());
}

// A check condition and command status 4 fail both operations. Error 1117, ERROR_IO_DEVICE, fails
// the toggle, but a soft reset may cut off its own answer, so there it counts as success.
TEST_F(RomToggleAndSoftReset, FailuresAreRecordedButASoftResetCutOffAfterReachingTheDriverIsNot) {
    struct Case {
        const char* name;
        Fault fault;
        const char* commandStatus; // "" when not recorded
        const char* lowLevelStatus;
        bool softResetSucceeds;
    } cases[] = {
        {"check condition", Fault::CheckCondition, "1", "", false},
        {"command status 4", Fault::CommandStatus, "4", "", false},
        {"OS error after the driver took it", Fault::DriverError, "", "1117", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.fault, *controller, *adapter, 0xFC);
        Core::OperationReturn toggle = Perform<Operations::WriteToggleActiveRomImage>();
        EXPECT_FALSE(toggle.IsSuccess());
        EXPECT_EQ(c.commandStatus, toggle.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
        EXPECT_EQ(c.lowLevelStatus, toggle.GetAttributeText(ATTR_NAME_LOW_LEVEL_STATUS));

        // The same fault is scripted again for the other opcode, because the one above applies
        // only to 0xFC.
        Script(c.fault, *controller, *adapter, 0x40);
        Core::OperationReturn reset = Perform<Operations::WriteSoftResetArrayController>();
        EXPECT_EQ(c.softResetSucceeds, reset.IsSuccess());
        if (c.softResetSucceeds) {
            // Besides reporting success, the soft reset must leave no trace of the error in its
            // result.
            EXPECT_FALSE(reset.HasAttribute(ATTR_NAME_LOW_LEVEL_STATUS));
        } else {
            EXPECT_EQ(toggle.GetAttributeText(ATTR_NAME_STATUS),
                      reset.GetAttributeText(ATTR_NAME_STATUS));
            EXPECT_EQ(c.commandStatus, reset.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS));
        }
    }
    // Nothing was carried out in the simulation, even where the soft reset reports success. That
    // result rests on the driver having been reached, not on proof of a reset.
    EXPECT_EQ(0u, firmware->Toggles());
    EXPECT_EQ(0u, firmware->SoftResets());
}

// This is the limit of the leniency towards soft resets. The device path cannot be opened, so the
// result keeps error 2, file not found, and the operation fails, unlike with 1117, where the
// driver had already taken the command.
TEST_F(RomToggleAndSoftReset, ASoftResetThatReachesNoDriverFails) {
    // The controller's device does not open.
    device.reset(
        new Schema::ArrayController(BmicTests::ControllerNode("\\\\.\\Scsi9:"), 64, 128, "1"));
    Core::OperationReturn reset = Perform<Operations::WriteSoftResetArrayController>();
    EXPECT_FALSE(reset.IsSuccess());
    EXPECT_EQ("2", reset.GetAttributeText(ATTR_NAME_LOW_LEVEL_STATUS));
    EXPECT_TRUE(SentCommands().empty());
}

} // namespace
