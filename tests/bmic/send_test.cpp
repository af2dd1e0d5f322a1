// The retrying send and its outcome rules, on the virtual clock.
#include "bmic/bmic_command.h"
#include "bmic/command_traits.h"
#include "bmic/named_commands.h"
#include "platform/threads/clock.h"
#include "platform/sim/sense.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace BmicTests;
using Platform::Sim::CheckCondition;
using Platform::Sim::ScsiReply;
using Platform::Sim::kForever;

namespace {

class RetryingSend : public ControllerFixture {};

// One row of the retry table: the scripted reply, how many sends it answers, and what the send
// must leave behind. Each expected retry line stands for 2000 ms on the virtual clock, so waitedMs
// is retryLines times 2000.
struct RetryCase {
    const char* name;
    ScsiReply reply; // the scripted answer of opcode 0x64
    int times;
    uint8_t retryLimit;
    size_t sends;
    size_t retryLines;
    uint64_t waitedMs;
};

ScsiReply Status(uint8_t scsiStatus) {
    ScsiReply reply;
    reply.status = scsiStatus;
    return reply;
}

// Takes the sense bytes as given instead of building them from a key and codes, which lets a row
// script a CHECK CONDITION whose 18 sense bytes are all zero.
ScsiReply CheckWithRawSense(const Bytes& sense) {
    ScsiReply reply;
    reply.status = Platform::Sim::SCSI_STATUS_CHECK_CONDITION;
    reply.sense = sense;
    return reply;
}

// The table is the rule: unit attention is retried, and ASC 4 is retried under sense keys 2 and 5
// but not under key 3. A limit of 60 allows 60 sends after the first, hence 61. When the reply
// never changes, the last send is also followed by a retry line and a wait, which makes 61 lines
// and 61 * 2000 = 122000 ms. With limit 0 the first answer is final, without a line or a wait.
TEST_F(RetryingSend, RetriesUnitAttentionAndNotReadyOnly) {
    const RetryCase cases[] = {
        {"unit attention once", CheckCondition(6, 0x29, 0), 1, 60, 2, 1, 2000},
        {"unit attention forever", CheckCondition(6, 0x29, 0), kForever, 60, 61, 61, 122000},
        {"not ready, ASC 4", CheckCondition(2, 0x04, 0x01), 1, 60, 2, 1, 2000},
        {"illegal request, ASC 4", CheckCondition(5, 0x04, 0x00), 2, 60, 3, 2, 4000},
        {"not ready, other ASC", CheckCondition(2, 0x3A, 0), 1, 60, 1, 0, 0},
        {"medium error", CheckCondition(3, 0x04, 0), 1, 60, 1, 0, 0},
        {"check condition, zero sense", CheckWithRawSense(Bytes(18, 0)), 1, 60, 1, 0, 0},
        {"task set full", Status(0x28), 1, 60, 1, 0, 0},
        {"retry limit 0", CheckCondition(6, 0x29, 0), kForever, 0, 1, 0, 0},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture for each row. The expected sends are counted from zero, and a reply
        // scripted with kForever must not reach the next row.
        TearDown();
        SetUp();
        controller->ScriptControllerReply(c.reply, c.times, 0x64);
        ConcreteBMICDevice device(ControllerNode(), 32, 128);
        SenseControllerCommand<SenseControllerParametersTrait> command;
        command.SetRetryLimit(c.retryLimit);
        TestSupport::TraceLogCapture capture;
        uint64_t start = Platform::TickMilliseconds();
        SendBmicCommand(command, device);
        EXPECT_EQ(SentCommands().size(), c.sends);
        std::vector<std::string> lines = capture.Texts(1);
        // Counts only lines equal to the whole text. The cast matches the signed count that
        // std::count returns.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "BMIC COMMAND RETRY"),
                  static_cast<long>(c.retryLines));
        EXPECT_EQ(Platform::TickMilliseconds() - start, c.waitedMs);
    }
}

// The first send meets the unit attention, the second gets the data. The status and sense key of
// the first answer must be gone, and byte 511, the last of the 512, shows that the block arrived
// to its end.
TEST_F(RetryingSend, AnswerAfterRetriesIsTheLastOne) {
    controller->ScriptControllerReply(CheckCondition(6, 0x29, 0), 1, 0x64);
    controller->SetSenseData(0x64, Bytes(512, 0x11));
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    SenseControllerCommand<SenseControllerParametersTrait> command;
    EXPECT_TRUE(SendBmicCommand(command, device));
    EXPECT_TRUE(command.GetCompletion());
    EXPECT_EQ(command.GetSCSIStatus(), 0);
    EXPECT_EQ(command.GetSenseKey(), 0);
    EXPECT_EQ(command.Bytes()[511], 0x11);
}

// The command status decides before the SCSI status does: 3 and 2 count as success, 2 even with a
// CHECK CONDITION beside it, while 1 and 4 fail. The SCSI status and sense are still recorded in
// the command, whatever the result.
TEST_F(RetryingSend, OutcomeRules) {
    struct OutcomeCase {
        const char* name;
        ScsiReply reply;
        bool result;
        uint16_t commandStatus;
        uint8_t scsiStatus, key, asc, ascq;
    };
    ScsiReply underrun;
    underrun.commandStatus = 3;
    ScsiReply overrunWithCheck = CheckCondition(5, 0x24, 0);
    overrunWithCheck.commandStatus = 2;
    ScsiReply invalidField = CheckCondition(5, 0x24, 0);
    invalidField.commandStatus = 1;
    ScsiReply invalid;
    invalid.commandStatus = 4;
    const OutcomeCase cases[] = {
        {"command status 3", underrun, true, 3, 0, 0, 0, 0},
        {"command status 2 despite CHECK CONDITION", overrunWithCheck, true, 2, 2, 5, 0x24, 0},
        {"command status 1, invalid field", invalidField, false, 1, 2, 5, 0x24, 0},
        {"command status 4", invalid, false, 4, 0, 0, 0, 0},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One scripted reply is enough because none of these outcomes is retried; a second send
        // would replace the expected command status with that of the next answer.
        controller->ScriptControllerReply(c.reply, 1, 0x64);
        ConcreteBMICDevice device(ControllerNode(), 32, 128);
        SenseControllerCommand<SenseControllerParametersTrait> command;
        EXPECT_EQ(SendBmicCommand(command, device), c.result);
        // Completion is true in the failing rows too: it tells that the controller answered, not
        // that the command succeeded.
        EXPECT_TRUE(command.GetCompletion());
        EXPECT_EQ(command.GetLowLevelStatus(), 0u);
        EXPECT_EQ(command.GetCommandStatus(), c.commandStatus);
        EXPECT_EQ(command.GetSCSIStatus(), c.scsiStatus);
        EXPECT_EQ(command.GetSenseKey(), c.key);
        EXPECT_EQ(command.GetASC(), c.asc);
        EXPECT_EQ(command.GetASCQ(), c.ascq);
    }
}

// ERROR_GEN_FAILURE is 31, the 0x1F expected below. Command and SCSI status stay 0 here although
// the send failed, so they mean something only once GetCompletion is true.
TEST_F(RetryingSend, DriverFailureLeavesOnlyTheLowLevelStatus) {
    adapter->FailRequests(Platform::Sim::RequestKind::CissPassThrough, Platform::ERROR_GEN_FAILURE,
                          kForever);
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    SenseControllerCommand<SenseControllerParametersTrait> command;
    EXPECT_FALSE(SendBmicCommand(command, device));
    EXPECT_FALSE(command.GetCompletion());
    EXPECT_EQ(command.GetLowLevelStatus(), 0x1Fu);
    EXPECT_EQ(command.GetCommandStatus(), 0);
    EXPECT_EQ(command.GetSCSIStatus(), 0);
}

// A command object sent again starts from a clean record: an earlier
// failure does not stick to a later success.
TEST_F(RetryingSend, SendingAgainResetsTheRecord) {
    controller->SetSenseData(0x64, Bytes(512, 0));
    // Command status 4 for one send of opcode 0x64; the second send then gets the sense data set
    // above.
    controller->ScriptCommandStatus(4, 1, 0x64);
    ConcreteBMICDevice device(ControllerNode(), 32, 128);
    SenseControllerCommand<SenseControllerParametersTrait> command;
    EXPECT_FALSE(SendBmicCommand(command, device));
    EXPECT_EQ(command.GetCommandStatus(), 4);
    EXPECT_TRUE(SendBmicCommand(command, device));
    EXPECT_EQ(command.GetCommandStatus(), 0);
}

} // namespace
