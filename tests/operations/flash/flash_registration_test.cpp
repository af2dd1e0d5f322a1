// The flash registration table, the flash-error status rule and the
// controller-status filter the flash operations start from.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/operations/device_operation_creator.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "operations/flash/controller/write_soft_reset_array_controller.h"
#include "operations/flash/controller/write_toggle_active_rom_image.h"
#include "operations/flash/filter_controller_status.h"
#include "operations/flash/cache/write_flash_fbwc.h"
#include "operations/flash/deferred/deferred_update_operations.h"
#include "operations/flash/flash_operations.h"
#include "operations/flash/modules/nvram_operations.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/flash/write_background_activity.h"
#include "operations/registration/register_device_operations.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "schema/visitors.h"
#include "sysmod/scsi_status.h"
#include "tests/schema/schema_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Interface::SysMod::SCSIStatus;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Walks the process-wide operation list for device type X and copies the names in list order. The
// order is kept on purpose, because the table-order test compares whole vectors.
template <class X> std::vector<std::string> Names() {
    std::vector<std::string> names;
    auto* list = DeviceOperationRegistry<X>::GetOperationList();
    for (auto it = list->Begin(); it != list->End(); ++it) {
        names.push_back((*it)->GetName());
    }
    return names;
}

// Narrows a list to names holding one of six substrings, keeping their order, so that other
// operations registered for the same device type do not disturb a comparison. A flash operation
// whose name contains none of the six would be dropped here without a failure, so a new naming
// pattern has to be added to this condition.
std::vector<std::string> FlashNames(const std::vector<std::string>& names) {
    std::vector<std::string> flash;
    for (const std::string& name : names) {
        if (name.find("FLASH") != std::string::npos || name.find("NVRAM") != std::string::npos ||
            name.find("BACKGROUND") != std::string::npos || name.find("DEFERRED") != std::string::npos ||
            name.find("RESET") != std::string::npos || name.find("TOGGLE") != std::string::npos) {
            flash.push_back(name);
        }
    }
    return flash;
}

// Builds a SCSI record by hand and returns the status text the rule list gives it. The SCSI status
// is fixed at 2, CHECK CONDITION, the status that goes with sense data, so only the command status
// and the three sense values vary between calls.
std::string Translate(uint16_t commandStatus, uint8_t senseKey, uint8_t asc, uint8_t ascq) {
    SCSIStatus record;
    record.ResetOutcome();
    record.SetCommandStatus(commandStatus);
    record.SetSCSIStatus(2);
    record.SetSense(senseKey, asc, ascq);
    return record.GetStatusValue();
}

// The registration is process-wide and other tests of this process register
// the flash rule or the whole table: each test here starts from a process
// without either and leaves none behind, whatever ran before it.
class FlashRegistration : public ::testing::Test {
protected:
    void SetUp() override { ResetFlashRegistrationForTesting(); }
    // GoogleTest runs this even when a fatal assertion ends the test body early, so a failing test
    // does not leave its rows or its rule to the next one.
    void TearDown() override { ResetFlashRegistrationForTesting(); }
};

// Compares the same sense data before and after registration, then runs a table of near misses.
// The general operations go in first, so the two checks that follow show that they bring neither
// the flash-error rule nor a flash name for the controller.
TEST_F(FlashRegistration, RuleAppliesOnlyAfterRegistrationAndAnyCommandStatusMatches) {
    RegisterDeviceOperations();
    // A refused WRITE BUFFER (command status 0) is a plain failure before.
    EXPECT_EQ(ATTR_VALUE_STATUS_FAILURE, Translate(0, 5, 0x2C, 0));
    EXPECT_TRUE(FlashNames(Names<Schema::ArrayController>()).empty());

    // Measured as a difference, so the test does not depend on how many rules are already in the
    // list.
    const size_t rulesBefore = SCSIStatus::StatusRules().Size();
    RegisterFlashOperations();
    EXPECT_EQ(rulesBefore + 1, SCSIStatus::StatusRules().Size());
    // Registered disabled: nothing is listed before the pair is allowed.
    EXPECT_TRUE(FlashNames(Names<Schema::ArrayController>()).empty());
    // SEP and tape drive are checked without FlashNames: their lists must be completely empty, not
    // just free of flash names.
    EXPECT_TRUE(Names<Schema::SEP>().empty());
    EXPECT_TRUE(Names<Schema::TapeDrive>().empty());

    // The rule needs sense key 5 together with ASC 0x2C and ignores the ASCQ, so 0x00 and 0x7F
    // give the same result. The rows with ASC 0x2B and with key 6 each miss by one value and stay
    // a plain failure. Command status 0x0002 carries matching sense data and still reads as
    // success, because an earlier rule has already answered.
    struct Case {
        uint16_t commandStatus;
        uint8_t senseKey, asc, ascq;
        std::string expected;
    } cases[] = {
        {0x0000, 5, 0x2C, 0x00, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR}, // SCSI command
        {0x0000, 5, 0x2C, 0x7F, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {0x00FF, 5, 0x2C, 0x00, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR}, // controller command
        {0x0001, 5, 0x2C, 0x00, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {0x0002, 5, 0x2C, 0x00, ATTR_VALUE_STATUS_SUCCESS}, // built-in rules come first
        {0x0000, 5, 0x2B, 0x00, ATTR_VALUE_STATUS_FAILURE},
        {0x0000, 6, 0x2C, 0x00, ATTR_VALUE_STATUS_FAILURE},
        {0x00FF, 5, 0x24, 0x00, ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB},
    };
    for (const Case& c : cases) {
        // The values print in decimal: the row 0x00FF, 5, 0x2C, 0x00 is traced as 255/5/44/0.
        SCOPED_TRACE(std::to_string(c.commandStatus) + "/" + std::to_string(c.senseKey) + "/" +
                     std::to_string(c.asc) + "/" + std::to_string(c.ascq));
        EXPECT_EQ(c.expected, Translate(c.commandStatus, c.senseKey, c.asc, c.ascq));
    }
}

// Registration may be repeated within a process. The rule count is taken after the first call, so
// both the second registration and the direct call to AddFlashErrorStatusRule must leave it
// unchanged; the direct call reports false because the rule is already there.
TEST_F(FlashRegistration, ASecondCallAddsNoRuleAndTheRuleCallAnswersFalse) {
    RegisterFlashOperations();
    const size_t rules = SCSIStatus::StatusRules().Size();
    RegisterFlashOperations();
    EXPECT_FALSE(AddFlashErrorStatusRule());
    EXPECT_EQ(rules, SCSIStatus::StatusRules().Size());
    // Twenty is the sum of the pairs the next test allows: eight for the array controller, four
    // for the SEP, four for the physical drive, and one each for the HBA, tape drive, non-array
    // drive and storage enclosure. A row added to the table changes this number and the lists
    // below.
    EXPECT_EQ(20u, FlashRegistrationRowCount());
}

// Allows the pairs of device type and operation one at a time and then reads back the list of each
// device type. Vector equality checks content, order and length together, so a missing, doubled or
// misplaced name fails the comparison.
TEST_F(FlashRegistration, AllowingEveryPairListsTheTwentyInTableOrder) {
    RegisterFlashOperations();
    // A pair the table does not hold changes nothing.
    AllowOperation(ATTR_VALUE_TYPE_SEP, OPERATION_WRITE_FLASH_FBWC);
    EXPECT_TRUE(Names<Schema::SEP>().empty());

    const std::vector<std::string> controller = {
        OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE, OPERATION_WRITE_FLASH_NVRAM,
        OPERATION_READ_NVRAM, OPERATION_WRITE_FLASH_FBWC, OPERATION_WRITE_FLASH_SEP_FIRMWARE,
        OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE, OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER,
        OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE};
    const std::vector<std::string> sep = {
        OPERATION_WRITE_FLASH_SEP_FIRMWARE, OPERATION_WRITE_FLASH_SES_FIRMWARE,
        OPERATION_WRITE_RESET_SEP, OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE};
    const std::vector<std::string> drive = {
        OPERATION_WRITE_FLASH_DRIVE_TESSEL_CARRIER, OPERATION_WRITE_FLASH_PHYSICAL_DRIVE,
        OPERATION_SENSE_DEFERRED_UPDATE_STATUS, OPERATION_PHYSICAL_DRIVE_WRITE_DEFERRED_UPDATE};
    for (const std::string& name : controller) {
        AllowOperation(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, name);
        // Repeating the call must not add a second entry; otherwise the controller list would be
        // longer than the eight expected names.
        AllowOperation(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, name); // once only
    }
    for (const std::string& name : sep) {
        AllowOperation(ATTR_VALUE_TYPE_SEP, name);
    }
    for (const std::string& name : drive) {
        AllowOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, name);
    }
    // Operations are allowed per device type, so one operation can need several calls. The SEP
    // firmware flash is allowed separately for the controller, the SEP and the HBA, and the
    // background activity operation for the controller, the SEP and the non-array drive.
    AllowOperation(ATTR_VALUE_TYPE_HBA, OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    AllowOperation(ATTR_VALUE_TYPE_TAPE_DRIVE, OPERATION_WRITE_FLASH_TAPE_DRIVE);
    AllowOperation(ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE,
                   OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE);
    AllowOperation(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, OPERATION_WRITE_FLASH_BACKPLANE_PIC);

    EXPECT_EQ(controller, FlashNames(Names<Schema::ArrayController>()));
    // Compared without FlashNames, so a SEP must list these four operations and nothing else; the
    // tape drive check below is equally strict.
    EXPECT_EQ(sep, Names<Schema::SEP>());
    EXPECT_EQ(drive, FlashNames(Names<Schema::PhysicalDrive>()));
    EXPECT_EQ(std::vector<std::string>{OPERATION_WRITE_FLASH_SEP_FIRMWARE},
              FlashNames(Names<Schema::HostBusAdapter>()));
    EXPECT_EQ(std::vector<std::string>{OPERATION_WRITE_FLASH_TAPE_DRIVE},
              Names<Schema::TapeDrive>());
    EXPECT_EQ(std::vector<std::string>{OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE},
              FlashNames(Names<Schema::NonTesselArrayPhysicalDrive>()));
    EXPECT_EQ(std::vector<std::string>{OPERATION_WRITE_FLASH_BACKPLANE_PIC},
              FlashNames(Names<Schema::StorageEnclosure>()));
}

// Checks properties of the operation classes themselves. It needs no fixture, since the body
// creates the operations directly and never calls the flash registration.
TEST(FlashShells, KindsPassMaskAndTheShellAnswer) {
    auto nvram = DeviceOperationCreator<Operations::ReadNVRAM>().Create();
    // Despite its name, the NVRAM read counts as a write operation, while the deferred-update
    // sense below counts as a read. Code that selects operations by kind depends on this
    // difference.
    EXPECT_EQ(Core::DeviceOperation::KIND_WRITE, nvram->GetKind());
    EXPECT_EQ(7, nvram->GetPasses());
    auto sense = DeviceOperationCreator<Operations::SenseDeferredUpdate>().Create();
    EXPECT_EQ(Core::DeviceOperation::KIND_READ, sense->GetKind());
    // Toggle and soft reset publish no capability.
    EXPECT_FALSE((std::is_base_of<Core::CapabilityPublisher,
                                  Operations::WriteSoftResetArrayController>::value));
    // The extra parentheses keep the comma between the template arguments from splitting the macro
    // argument.
    EXPECT_FALSE((std::is_base_of<Core::CapabilityPublisher,
                                  Operations::WriteToggleActiveRomImage>::value));
    EXPECT_TRUE((std::is_base_of<Core::CapabilityPublisher, Operations::WriteFlashFBWC>::value));
    // Built now: without arguments it names the last missing one, unsent.
    Operations::ReadNVRAM read;

    Schema::ArrayController controller("node", 32, 128, "1");
    // No argument was added to the operation, so the result must carry both the missing-argument
    // status and the name of one argument. Checking the name fixes the order in which arguments
    // are examined.
    Core::OperationReturn missing = read.visit(controller);
    EXPECT_EQ(ATTR_VALUE_STATUS_ARGUMENT_MISSING, missing.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_NAME_BMIC_I2C_ID, missing.GetAttributeText(ATTR_NAME_ARGUMENT_NAME));
}

// Plain copy of a filter's answer, so the tests can compare text without repeating the attribute
// lookups. Both strings are expected to be empty when the device is available.
struct Verdict {
    bool available;
    std::string reason;
    std::string comment;
};

// Goes through the static Core::Filter::Apply, and works for the fixture's own filter as well as
// for one obtained from an operation. The braces fill Verdict by position, so its field order must
// match.
Verdict ApplyFilter(Core::Filter& filter, const shared_ptr<Device>& device) {
    Core::FilterReturn verdict = Core::Filter::Apply(filter, device);
    return {verdict.available, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
            verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT)};
}

const char STATUS_COMMENT[] = "Controller attr ATTR_NAME_STATUS is not OK";
// The two literals join into one string with a single space before the dash. The tests compare the
// full text, so any rewording in the filter has to be repeated here.
const char LOCKED_COMMENT[] = "The controller is locked due to a missing Encryption boot password "
                              "- (pBootPasswordStatus->wStatus & BIT1)";

// Root, an array controller and a drive below it.
class ControllerStatusFilter : public ::testing::Test {
protected:
    // Builds the tree from the top down, so that the filter can find the controller when it is
    // asked about the drive. The controller starts with status OK and without a lock attribute,
    // which is the available case; each test then changes only what it needs.
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
        drive = shared_ptr<Device>(
            new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "pd"));
        Core::DevicePublisher::Publish(*controller, drive);
        Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    }
    // Also used to overwrite: the lock test replaces the OK from SetUp with NOT_OK and relies on
    // the new value being the one read.
    static void Set(const shared_ptr<Device>& device, const char* name, const char* value) {
        device->SetAttribute(Attribute(name, value));
    }
    FilterControllerStatus filter;
    shared_ptr<Device> root, controller, drive;
};

TEST_F(ControllerStatusFilter, OkAndUnlockedIsAvailableWithoutReasons) {
    // The null entry must come first. It stands for an absent lock attribute, and the second pass
    // sets the attribute on the same controller, so in the other order the absent case would never
    // be tested. The cast gives both list entries the same type.
    for (const char* lock : {static_cast<const char*>(nullptr),
                             ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE}) {
        if (lock) {
            Set(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED, lock);
        }
        // The filter is asked about the controller itself and about a device below it; both
        // answers must come from the same controller's attributes.
        for (const shared_ptr<Device>& device : {controller, drive}) {
            Verdict verdict = ApplyFilter(filter, device);
            EXPECT_TRUE(verdict.available);
            EXPECT_EQ("", verdict.reason);
            EXPECT_EQ("", verdict.comment);
        }
    }
}

// First only the lock refuses, with the status still OK. Then the status turns NOT_OK while the
// lock stays set, so both conditions hold, and the reported reason shows that the status is
// checked before the lock.
TEST_F(ControllerStatusFilter, NotOkWinsOverTheLockAndLockedRefusesDevicesBelow) {
    Set(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
        ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE);
    for (const shared_ptr<Device>& device : {controller, drive}) {
        Verdict verdict = ApplyFilter(filter, device);
        EXPECT_FALSE(verdict.available);
        EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED, verdict.reason);
        EXPECT_EQ(LOCKED_COMMENT, verdict.comment);
    }
    Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_NOT_OK);
    Verdict verdict = ApplyFilter(filter, drive);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK, verdict.reason);
    EXPECT_EQ(STATUS_COMMENT, verdict.comment);
}

// The drive hangs directly under the root, so there is no controller whose status could be read.
// The filter must refuse rather than treat the missing controller as OK.
TEST_F(ControllerStatusFilter, NoArrayControllerAboveIsRefusedAsNotOk) {
    shared_ptr<Device> orphan(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "x"));
    Core::DevicePublisher::Publish(*root, orphan);
    Verdict verdict = ApplyFilter(filter, orphan);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK, verdict.reason);
}

// This filter decides in two ways: an array controller is judged by its own status and lock, other
// devices by their type and by the adapter above them.
TEST_F(ControllerStatusFilter, BackgroundActivityFilterOnControllersAndBehindAdapters) {
    Operations::WriteBackgroundActivity operation;
    shared_ptr<Core::Filter> backgroundFilter = operation.GetFilter();
    EXPECT_TRUE(ApplyFilter(*backgroundFilter, controller).available);
    Set(controller, ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED,
        ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE);
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED,
              ApplyFilter(*backgroundFilter, controller).reason);

    // A SEP below an array controller is never offered the operation.
    shared_ptr<Device> sepBelowController(
        new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_SEP, "s1"));
    Core::DevicePublisher::Publish(*controller, sepBelowController);
    // The controller above is still locked at this point, yet the reason is NOT_APPLICABLE: the
    // filter rejects the device's position before it would report the lock.
    EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE,
              ApplyFilter(*backgroundFilter, sepBelowController).reason);

    // Adapter type and device type must both fit. The tape drive fails behind the accepted adapter
    // type, and the non-array drive, accepted in the second row, fails behind another adapter
    // type.
    struct Case {
        const char* adapterType;
        const char* deviceType;
        bool available;
    } cases[] = {
        {ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, ATTR_VALUE_TYPE_SEP, true},
        {ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE, true},
        {ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA, ATTR_VALUE_TYPE_TAPE_DRIVE, false},
        {"ATTR_VALUE_ADAPTER_TYPE_OTHER", ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapterType) + " " + c.deviceType);
        // Each row gets an adapter of its own, named h0 to h3, because all of them are published
        // under the same root. The devices can share the name "d" since each has a different
        // parent.
        shared_ptr<Device> adapter(
            new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_HBA, "h" + std::to_string(index++)));
        Set(adapter, ATTR_NAME_ADAPTER_TYPE, c.adapterType);
        Core::DevicePublisher::Publish(*root, adapter);
        shared_ptr<Device> device(new SchemaTests::TypedDevice(c.deviceType, "d"));
        Core::DevicePublisher::Publish(*adapter, device);
        Verdict verdict = ApplyFilter(*backgroundFilter, device);
        EXPECT_EQ(c.available, verdict.available);
        if (!c.available) {
            EXPECT_EQ(ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE, verdict.reason);
        }
    }
}

} // namespace
