// (Named to run after the registration suite, which must see the process
// before the flash registration.)
// ExecuteAndRecordScsiCommand against a simulated SEP: what a failed send
// leaves in the result, and that a failed result sends nothing.
#include "operations/flash/execute_and_record_scsi_command.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "operations/flash/register_flash_operations.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/sense.h"
#include "sysmod/commands/firmware_downloads.h"
#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Platform::Sim::Sense;
using Platform::Sim::SenseFormat;
// A sorted map, so two sets of attributes compare equal whatever order they were recorded in.
typedef std::map<std::string, std::string> Attributes;

// The attributes the tests look at. One that is not in this list goes unnoticed by the
// comparisons.
const char* const kFailureNames[] = {ATTR_NAME_STATUS,         ATTR_NAME_LOW_LEVEL_STATUS,
                                     ATTR_NAME_SCSI_COMMAND_STATUS, ATTR_NAME_SCSI_STATUS,
                                     ATTR_NAME_SCSI_SENSE_KEY, ATTR_NAME_SCSI_ASC,
                                     ATTR_NAME_SCSI_ASCQ};

// Copies just the attributes that are present. Comparing the whole map therefore also proves that
// the others were not set.
Attributes FailureAttributes(const Core::OperationReturn& result) {
    Attributes found;
    for (const char* name : kFailureNames) {
        if (result.HasAttribute(name)) {
            found[name] = result.GetAttributeText(name);
        }
    }
    return found;
}

// Holds a simulated SEP and the Schema::SEP device that reaches it through the simulated port.
class ExecuteAndRecord : public CommandTests::SimulatedPort {
protected:
    // Runs before each test, so both registrations must stand being repeated within one process.
    // The simulated SEP has to exist before the device that is built on its node.
    void SetUp() override {
        SimulatedPort::SetUp();
        RegisterDeviceOperations();
        RegisterFlashOperations();
        simSep = CommandTests::MakeSep();
        sep.reset(new Schema::SEP(Attach(1, simSep), 0, ""));
    }

    // Sends the image with a new write-buffer command. The result goes both ways: its status on
    // entry decides whether anything is sent, and a failure is recorded in it.
    bool Send(Core::OperationReturn& result) {
        Interface::SysMod::SCSIWriteBuffer command(7, image.data(),
                                                    static_cast<Platform::DWORD>(image.size()), 0);
        return Operations::ExecuteAndRecordScsiCommand(command, sep.get(), result);
    }

    // A member, because the command is given a pointer to these bytes.
    Platform::Sim::Bytes image =
        Platform::Sim::BuildFirmwareImage("2.00", Platform::Sim::Bytes(48, 0xA5));
    // Kept so that a test can script what the device answers.
    std::shared_ptr<Platform::Sim::Sep> simSep;
    std::unique_ptr<Schema::SEP> sep;
};

// The map must hold the status alone, so a successful send adds none of the SCSI attributes, not
// even zeros.
TEST_F(ExecuteAndRecord, SuccessLeavesTheResultAlone) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_TRUE(Send(result));
    EXPECT_EQ((Attributes{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_SUCCESS}}), FailureAttributes(result));
    EXPECT_EQ(1u, ScsiRequests().size());
}

// True here does not mean that a command went out. The caller has to read the result's status to
// learn of the earlier failure, which is left as it was.
TEST_F(ExecuteAndRecord, AFailedResultSendsNothingAndAnswersTrue) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_FAILURE);
    EXPECT_TRUE(Send(result));
    EXPECT_EQ((Attributes{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}), FailureAttributes(result));
    EXPECT_TRUE(ScsiRequests().empty());
}

// Both rows have sense key 5, so the status is chosen by the additional codes: 0x2C/0x00 gives the
// flash error and 0x2B/0x01 the plain failure. The values are recorded as decimal text, 0x2C as
// "44", and SCSI status "2" is CHECK CONDITION. No low-level status may appear.
TEST_F(ExecuteAndRecord, CheckConditionRecordsTheFiveValuesAndTheRuleStatus) {
    struct Case {
        uint8_t key, asc, ascq;
        const char* status;
    } cases[] = {
        {0x05, 0x2C, 0x00, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {0x05, 0x2B, 0x01, ATTR_VALUE_STATUS_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        simSep->ScriptCheckCondition(Sense{SenseFormat::Fixed, c.key, c.asc, c.ascq});
        Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
        EXPECT_FALSE(Send(result));
        EXPECT_EQ((Attributes{{ATTR_NAME_STATUS, c.status},
                              {ATTR_NAME_SCSI_COMMAND_STATUS, "0"},
                              {ATTR_NAME_SCSI_STATUS, "2"},
                              {ATTR_NAME_SCSI_SENSE_KEY, std::to_string(c.key)},
                              {ATTR_NAME_SCSI_ASC, std::to_string(c.asc)},
                              {ATTR_NAME_SCSI_ASCQ, std::to_string(c.ascq)}}),
                  FailureAttributes(result));
    }
}

// The device is gone before it answers its first command, so there is no SCSI status or sense to
// record.
TEST_F(ExecuteAndRecord, TransportFailureRecordsOnlyTheLowLevelStatus) {
    simSep->VanishAfter(0);
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_FALSE(Send(result));
    Attributes found = FailureAttributes(result);
    // Counted before the lookups below, since operator[] would insert a name that is missing.
    EXPECT_EQ(2u, found.size());
    EXPECT_NE("0", found[ATTR_NAME_LOW_LEVEL_STATUS]);
    EXPECT_NE(ATTR_VALUE_STATUS_SUCCESS, found[ATTR_NAME_STATUS]);
}

// A rule can turn a device error into success: the answer is then true and the status stays
// success, but the sense values are still recorded (0x3A as "58").
TEST_F(ExecuteAndRecord, ARuleMappingTheFailureToSuccessAnswersTrue) {
    // Status 0x02, key 0x05 and codes 0x3A/0x00 match the sense scripted below.
    Interface::SysMod::SCSIStatus::AddStatusRule(0xFFFF, 0x02, 0x05, 0x3A, 0x00,
                                                 ATTR_VALUE_STATUS_SUCCESS);
    simSep->ScriptCheckCondition(Sense{SenseFormat::Fixed, 0x05, 0x3A, 0x00});
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    EXPECT_TRUE(Send(result));
    // Rules are added and removed through static calls, not on an object of this test, so the rule
    // is taken out with the same values before it can affect other tests.
    Interface::SysMod::SCSIStatus::RemoveStatusRule(0xFFFF, 0x02, 0x05, 0x3A, 0x00);
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, result.GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("58", result.GetAttributeText(ATTR_NAME_SCSI_ASC));
}

// A null device changes the status to failure and records no SCSI values, as there was no reply to
// take them from.
TEST_F(ExecuteAndRecord, NoDeviceFailsUnsent) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    Interface::SysMod::SCSIWriteBuffer command(7, image.data(),
                                                static_cast<Platform::DWORD>(image.size()), 0);
    EXPECT_FALSE(Operations::ExecuteAndRecordScsiCommand(command, static_cast<Schema::SEP*>(nullptr),
                                                         result));
    EXPECT_EQ((Attributes{{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_FAILURE}}), FailureAttributes(result));
    EXPECT_TRUE(ScsiRequests().empty());
}

} // namespace
