// Forwarding through the devices below a controller, and the recording of a
// failed command in an operation's result.
#include "bmic/bmic_command.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/names.h"
#include "platform/sim/sense.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/bmic/test_devices.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace BmicTests;
using Interface::SysMod::SCSIStatus;
using Interface::SysMod::TransportRequest;
using Platform::Sim::CheckCondition;
using Platform::Sim::ScsiReply;

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
// Goes out with opcode 0x64, the one the tests below script to fail.
typedef SenseControllerCommand<SenseControllerParametersTrait> ControllerParameters;
// Goes out with opcode 0x72, which no test here makes fail.
typedef SenseControllerCommand<SenseMNPStatusTrait> MNPStatus;

// Builds one tree with two branches. PD:1 sits under DC:1, SE:1 and the controller AC:1, so its
// calls can climb to a controller. SE:2 sits under HBA:1, a plain node, and finds none on its way
// up even though AC:1 hangs from the same root.
class Forwarding : public ControllerFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, since it provides the controller used on the next
        // line.
        ControllerFixture::SetUp();
        controller->SetIdentifyController(Platform::Sim::IdentifyControllerReply(64, 256, 0));
        root = Make<PlainNode>("ROOT");
        array = Attach(root, Make<ControllerDevice>("AC:1", ControllerNode(), 64, 256));
        auto enclosure = Attach(array, Make<ForwardingDevice>("SE:1"));
        auto cage = Attach(enclosure, Make<ForwardingDevice>("DC:1"));
        drive = Attach(cage, Make<ForwardingDevice>("PD:1"));
        auto hba = Attach(root, Make<PlainNode>("HBA:1"));
        strayEnclosure = Attach(hba, Make<ForwardingDevice>("SE:2"));
    }

    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<ControllerDevice> array;
    Common::shared_ptr<ForwardingDevice> drive, strayEnclosure;
};

// The drive's maxima are the 64 and 256 given to AC:1, passed down through two forwarding devices.
TEST_F(Forwarding, LeafReachesTheControllerThroughEachAncestor) {
    EXPECT_EQ(drive->GetMaxLogicalDrives(), 64);
    EXPECT_EQ(drive->GetMaxPhysicalDrives(), 256);
    IdentifyController identify;
    EXPECT_TRUE(SendBmicCommand(identify, *drive));
    EXPECT_EQ(SentCommands().size(), 1u);
    TransportRequest request;
    request.opcode = 0x11;
    // The command was sent through the drive, yet the transfer size is found at the array. Sizes
    // are kept at the controller device, so the 1500 set at the drive below also shows up there.
    EXPECT_EQ(array->GetTransferSize(request), 1024u);
    drive->SetTransferSize(request, 1500);
    EXPECT_EQ(array->GetTransferSize(request), 1500u);
}

// Covers both ways to have no controller: a parent chain that ends without one, and a device with
// no parent at all.
TEST_F(Forwarding, ChainWithoutControllerSendsNothing) {
    Common::shared_ptr<ForwardingDevice> detached = Make<ForwardingDevice>("PD:9");
    for (BMICDevice* device : {static_cast<BMICDevice*>(strayEnclosure.get()),
                               static_cast<BMICDevice*>(detached.get())}) {
        TransportRequest request;
        request.opcode = 0x11;
        // The value has nowhere to go and is dropped, so the read below gives 0 and not 2000.
        device->SetTransferSize(request, 2000);
        EXPECT_EQ(device->GetMaxLogicalDrives(), 0);
        EXPECT_EQ(device->GetMaxPhysicalDrives(), 0);
        EXPECT_EQ(device->GetTransferSize(request), 0u);

        IdentifyController identify;
        // Only the return value tells that nothing was sent. The command itself reports completion
        // with both statuses 0, which looks just like success.
        EXPECT_FALSE(SendBmicCommand(identify, *device));
        EXPECT_TRUE(identify.GetCompletion());
        EXPECT_EQ(identify.GetCommandStatus(), 0);
        EXPECT_EQ(identify.GetLowLevelStatus(), 0u);

        // Recorded as not reachable, never as the all-zero record's success.
        Core::OperationReturn result;
        EXPECT_FALSE(ExecuteAndRecordCommand(identify, *device, result));
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_STATUS),
                  ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
        EXPECT_EQ(result.GetAttributeText(ATTR_NAME_SCSI_COMMAND_STATUS), "0");
    }
    EXPECT_TRUE(SentCommands().empty());
    TransportRequest request;
    request.opcode = 0x11;
    // The size set on the stray devices must not reach the array in the other branch.
    EXPECT_EQ(array->GetTransferSize(request), 0u);
}

TEST_F(Forwarding, TimingLineAtMask0x10) {
    Interface::SysMod::SetCommandTimingOnce(true);
    ASSERT_TRUE(Interface::SysMod::IsCommandTimingOn());
    // The capture must exist before the command is sent, or the timing line would be missed.
    TestSupport::TraceLogCapture capture;
    MNPStatus status;
    SendBmicCommand(status, *drive);
    std::vector<std::string> timing;
    for (const TestSupport::LoggedLine& line : capture.Lines()) {
        // Other lines may be logged during the send; only those that begin with this text are
        // checked.
        if (line.text.find("BMIC Opcode") == 0) {
            EXPECT_EQ(line.mask, 0x10);
            timing.push_back(line.text);
        }
    }
    ASSERT_EQ(timing.size(), 1u);
    EXPECT_EQ(timing[0], "BMIC Opcode 0x72 took 0.000000 seconds");
}

class Recording : public Forwarding {
protected:
    // Zero-filled replies let both commands succeed by default, so a failure in these tests comes
    // from the fault a test sets up.
    void SetUp() override {
        Forwarding::SetUp();
        controller->SetSenseData(0x64, Bytes(512, 0));
        controller->SetSenseData(0x72, Bytes(512, 0));
    }

    // The rows written, in the table's order ("-" for absent).
    static std::vector<std::string> Rows(const Core::OperationReturn& result) {
        std::vector<std::string> rows;
        for (const char* name : {ATTR_NAME_LOW_LEVEL_STATUS, ATTR_NAME_SCSI_COMMAND_STATUS,
                                 ATTR_NAME_SCSI_STATUS, ATTR_NAME_SCSI_SENSE_KEY,
                                 ATTR_NAME_SCSI_ASC, ATTR_NAME_SCSI_ASCQ, ATTR_NAME_STATUS}) {
            // Absent and zero are kept apart: "-" means that the row was never written, "0" that a
            // zero was recorded.
            rows.push_back(result.HasAttribute(name) ? result.GetAttributeText(name) : "-");
        }
        return rows;
    }
};

// The first command succeeds, the second fails and is recorded, and the third is not sent because
// the result already holds a failure.
TEST_F(Recording, ChainStopsAtTheFirstFailure) {
    // The rule matches command status 0xFF, SCSI status 2, sense key 5, ASC 0x24 and ASCQ 0, and
    // supplies the status text expected below.
    SCSIStatus::AddStatusRule(0x00FF, 2, 5, 0x24, 0, ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    ScsiReply invalidField = CheckCondition(5, 0x24, 0);
    invalidField.commandStatus = 0x00FF;
    // The reply is used once and only for opcode 0x64, so the identify command before it is not
    // affected.
    controller->ScriptControllerReply(invalidField, 1, 0x64);

    Core::OperationReturn result;
    IdentifyController identify;
    ControllerParameters parameters;
    MNPStatus status;
    EXPECT_TRUE(ExecuteAndRecordCommand(identify, *drive, result));
    EXPECT_FALSE(ExecuteAndRecordCommand(parameters, *drive, result));
    // True here does not mean that the command ran: with an already failed result it is skipped,
    // which is why only two commands are counted as sent.
    EXPECT_TRUE(ExecuteAndRecordCommand(status, *drive, result));
    // The rule is held outside the fixture, so it is removed before the checks, where a fatal
    // failure could leave it behind for later tests.
    SCSIStatus::RemoveStatusRule(0x00FF, 2, 5, 0x24, 0);

    EXPECT_EQ(Rows(result), (std::vector<std::string>{"-", "255", "2", "5", "36", "0",
                                                      ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB}));
    std::vector<Sent> sent = SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].opcode, 0x64);
}

TEST_F(Recording, RowsOfEachKindOfFailure) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<std::string> rows;
    };
    // The reply is passed by value, so each case sets the command status on its own copy.
    auto reply = [this](uint16_t commandStatus, ScsiReply r) {
        r.commandStatus = commandStatus;
        controller->ScriptControllerReply(r, 1, 0x64);
    };
    auto driverFailure = [this](Platform::DWORD error) {
        adapter->FailControllerCommands(0x64, error, 1);
    };
    // A controller failure fills the command and SCSI rows, with zeros when there is no sense
    // data, and leaves the low-level row out. A driver failure does the reverse, and its code is
    // written as a signed number, so 0xFFFFFFFF becomes -1. With no matching rule, the sense data
    // of the first case gives the general failure text.
    const Case cases[] = {
        {"command status 1, invalid field",
         [&] { reply(1, CheckCondition(5, 0x24, 0)); },
         {"-", "1", "2", "5", "36", "0", ATTR_VALUE_STATUS_FAILURE}},
        {"command status 4", [&] { reply(4, ScsiReply()); },
         {"-", "4", "0", "0", "0", "0", ATTR_VALUE_STATUS_FAILURE}},
        {"low-level 31", [&] { driverFailure(31); },
         {"31", "-", "-", "-", "-", "-", ATTR_VALUE_STATUS_COMMUNICATION_ERROR}},
        {"low-level 0xFFFFFFFF", [&] { driverFailure(0xFFFFFFFFu); },
         {"-1", "-", "-", "-", "-", "-", ATTR_VALUE_STATUS_COMMUNICATION_ERROR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set before either command but is tied to 0x64, so the first command, 0x72,
        // passes without using it up.
        c.fault();
        Core::OperationReturn result;
        MNPStatus first;
        ControllerParameters parameters;
        EXPECT_TRUE(ExecuteAndRecordCommand(first, *array, result));
        EXPECT_FALSE(ExecuteAndRecordCommand(parameters, *array, result));
        EXPECT_EQ(Rows(result), c.rows);
    }
}

// The result starts out failed, so the call returns true, sends nothing and adds no rows; the
// original status stays as it was.
TEST_F(Recording, FailedResultSendsNothing) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
    IdentifyController identify;
    EXPECT_TRUE(ExecuteAndRecordCommand(identify, *array, result));
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_EQ(Rows(result), (std::vector<std::string>{"-", "-", "-", "-", "-", "-",
                                                      ATTR_VALUE_STATUS_COMMUNICATION_ERROR}));
}

} // namespace
