/*
 * Checks how the outcome of a SCSI command becomes a status text through two process-wide rule
 * lists. A record whose transport failed is looked up by its low-level status alone; any other is
 * matched on command status, SCSI status and the three sense values, where the first matching rule
 * wins and no match means failure. The lists are read when the text is asked for, so a rule change
 * also affects records made earlier. The fixture saves and restores both lists, which lets tests
 * add and remove rules freely. Two further tests cover the record's reset and the set-once command
 * timing switch.
 */
#include "sysmod/scsi_status.h"

#include "core/constants/names.h"

#include <gtest/gtest.h>

#include <string>

using namespace Interface::SysMod;
using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

// The rule lists are process-wide: every test here leaves them as it found them.
class StatusRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The accessors return the live lists by reference, so the members must hold full copies;
        // TearDown assigns them back through the same references.
        savedRules = SCSIStatus::StatusRules();
        savedLowLevelRules = SCSIStatus::LowLevelStatusRules();
    }
    void TearDown() override {
        SCSIStatus::StatusRules() = savedRules;
        SCSIStatus::LowLevelStatusRules() = savedLowLevelRules;
    }

    // The rules the library's one-time set-up adds, in its order.
    static void AddSetUpRules() {
        // The three rules differ only in the ASC. They share SCSI status 2 (check condition) and
        // sense key 5 (illegal request), and accept any command status and any ASCQ.
        SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x24, ANY_BYTE,
                                  ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
        SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x26, ANY_BYTE,
                                  ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST);
        SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x2C, ANY_BYTE,
                                  ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    }

    SCSIStatus::StatusRuleList savedRules;
    SCSIStatus::LowLevelStatusRuleList savedLowLevelRules;
};

// A record as a send leaves it.
SCSIStatus Answered(WORD commandStatus, BYTE scsiStatus, BYTE key = 0, BYTE asc = 0,
                    BYTE ascq = 0) {
    SCSIStatus status;
    // The reset comes first because it clears the outcome fields. It also sets completion to true,
    // which makes the lookup use the command rules and not the low-level ones.
    status.ResetOutcome();
    status.SetCommandStatus(commandStatus);
    status.SetSCSIStatus(scsiStatus);
    status.SetSense(key, asc, ascq);
    return status;
}

SCSIStatus TransportFailed(DWORD lowLevelStatus) {
    SCSIStatus status;
    status.ResetOutcome();
    // Must follow the reset, which would otherwise turn the record back into a completed one with
    // status 0.
    status.SetLowLevelFailure(lowLevelStatus);
    return status;
}

struct OutcomeCase {
    const char* name;
    SCSIStatus record;
    bool hasRule;
    std::string status;
};

void ExpectOutcomes(const std::vector<OutcomeCase>& cases) {
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.HasStatusRule(), c.hasRule);
        // Converted to a string so that the texts are compared; two plain character pointers would
        // be compared by address.
        EXPECT_EQ(std::string(c.record.GetStatusValue()), c.status);
    }
}

TEST_F(StatusRules, BuiltInRulesTranslateOutcomes) {
    // Command statuses 2, 3 and 4 decide alone, so 2 is a success even with SCSI status 2 and
    // sense key 6. The success rule for command status 0 needs every other value to be zero too:
    // an ASCQ of 1 is enough to miss it. The rows marked "before set-up" hold only while the rules
    // of AddSetUpRules are absent.
    ExpectOutcomes({
        {"all zero", Answered(0, 0), true, ATTR_VALUE_STATUS_SUCCESS},
        {"command status 2 with any SCSI answer", Answered(2, 2, 6), true,
         ATTR_VALUE_STATUS_SUCCESS},
        {"command status 3", Answered(3, 0x28, 1, 2, 3), true, ATTR_VALUE_STATUS_SUCCESS},
        {"command status 4", Answered(4, 0), true, ATTR_VALUE_STATUS_FAILURE},
        {"task set full matches nothing", Answered(0, 0x28), false, ATTR_VALUE_STATUS_FAILURE},
        {"invalid field in CDB before set-up", Answered(0, 2, 5, 0x24, 7), false,
         ATTR_VALUE_STATUS_FAILURE},
        {"download refused before set-up", Answered(0, 2, 5, 0x2C), false,
         ATTR_VALUE_STATUS_FAILURE},
        {"sense alone is not success", Answered(0, 0, 0, 0, 1), false, ATTR_VALUE_STATUS_FAILURE},
    });
}

TEST_F(StatusRules, LowLevelRulesAnswerEveryTransportFailure) {
    // Only status 0 has its own entry, and it gives success even though completion is false. 0x1F
    // and 170 have none and get the communication error, yet still count as having a rule.
    ExpectOutcomes({
        {"unknown OS error", TransportFailed(0x1F), true, ATTR_VALUE_STATUS_COMMUNICATION_ERROR},
        {"busy", TransportFailed(170), true, ATTR_VALUE_STATUS_COMMUNICATION_ERROR},
        {"completion false with status 0", TransportFailed(0), true, ATTR_VALUE_STATUS_SUCCESS},
    });
    // The command-status fields of a failed transport are not consulted.
    SCSIStatus failed = TransportFailed(5);
    // On a completed command this value would mean success, so the communication error below shows
    // that the low-level lookup took precedence.
    failed.SetCommandStatus(2);
    EXPECT_EQ(std::string(failed.GetStatusValue()), ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
}

TEST_F(StatusRules, SetUpRulesMatchWithWildcards) {
    AddSetUpRules();
    // Added rules are searched after the built-in ones. Command status 2 with sense 5/0x24 fits
    // both the built-in rule and the first added one, and the built-in success wins.
    ExpectOutcomes({
        {"invalid field in CDB, any ASCQ", Answered(0, 2, 5, 0x24, 0x99), true,
         ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB},
        {"download refused", Answered(0, 2, 5, 0x2C, 0), true,
         ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {"controller command, any command status", Answered(1, 2, 5, 0x26, 0), true,
         ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST},
        {"other sense key", Answered(0, 2, 6, 0x24, 0), false, ATTR_VALUE_STATUS_FAILURE},
        {"built-in rule 2 still first", Answered(2, 2, 5, 0x24, 0), true,
         ATTR_VALUE_STATUS_SUCCESS},
    });
}

TEST_F(StatusRules, FirstMatchingRuleWinsAndReAddingMovesItLast) {
    // The broad rule goes in first and also fits the record below, so it hides the narrower 5/0x24
    // rule added after it.
    SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, ANY_BYTE, ANY_BYTE, ANY_BYTE,
                              ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
    SCSIStatus::AddStatusRule(ANY_COMMAND_STATUS, 2, 5, 0x24, ANY_BYTE,
                              ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    SCSIStatus record = Answered(0, 2, 5, 0x24, 0);
    EXPECT_STREQ(record.GetStatusValue(), ATTR_VALUE_STATUS_COMMUNICATION_ERROR);

    // Adding the broad rule again replaces it at the end of the search order.
    std::size_t size = SCSIStatus::StatusRules().Size();
    // All five keys equal those of the broad rule, so the old entry goes and the new one is
    // appended. The size stays the same, and the returned iterator points at the last element.
    SCSIStatus::StatusRuleList::iterator added = SCSIStatus::AddStatusRule(
        ANY_COMMAND_STATUS, 2, ANY_BYTE, ANY_BYTE, ANY_BYTE, ATTR_VALUE_STATUS_FAILURE);
    EXPECT_EQ(SCSIStatus::StatusRules().Size(), size);
    EXPECT_STREQ(added->status, ATTR_VALUE_STATUS_FAILURE);
    EXPECT_TRUE(++added == SCSIStatus::StatusRules().End());
    // The same record now gets another answer, because the narrow rule has moved ahead of the
    // broad one.
    EXPECT_STREQ(record.GetStatusValue(), ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB);
    // Sense key 6 misses the narrow rule and falls through to the broad one at the end.
    EXPECT_STREQ(Answered(0, 2, 6).GetStatusValue(), ATTR_VALUE_STATUS_FAILURE);
}

TEST_F(StatusRules, AddingWithABuiltInKeyReplacesIt) {
    SCSIStatus::AddStatusRule(2, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE, ATTR_VALUE_STATUS_FAILURE);
    // Four is the number of built-in rules: the new rule took the place of the one with the same
    // keys instead of adding a fifth.
    EXPECT_EQ(SCSIStatus::StatusRules().Size(), 4u);
    EXPECT_STREQ(Answered(2, 0).GetStatusValue(), ATTR_VALUE_STATUS_FAILURE);
    const CommandStatusRule& last = *--SCSIStatus::StatusRules().End();
    EXPECT_EQ(last.commandStatus, 2);
    // Rule 3 moved up by one and still answers.
    EXPECT_STREQ(Answered(3, 0).GetStatusValue(), ATTR_VALUE_STATUS_SUCCESS);
}

// The command-status key is 16 bits wide: only 0xFFFF is its wildcard, and it
// is compared in full.
TEST_F(StatusRules, CommandStatusKeyIsComparedAtFullWidth) {
    SCSIStatus::AddStatusRule(0x00FF, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE,
                              ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
    // The low byte of this key is 0x05. If keys were cut to one byte, command status 0x0005 would
    // match it, just as 0x01FF would match the 0x00FF rule above.
    SCSIStatus::AddStatusRule(0x0105, 0, 0, 0, 0, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    ExpectOutcomes({
        {"0xFF is a plain command-status value", Answered(0x00FF, 0x28), true,
         ATTR_VALUE_STATUS_COMMUNICATION_ERROR},
        {"0xFF is no wildcard for the command status", Answered(0x0007, 0), false,
         ATTR_VALUE_STATUS_FAILURE},
        {"high byte differs from 0x00FF", Answered(0x01FF, 0), false, ATTR_VALUE_STATUS_FAILURE},
        {"both bytes of the key", Answered(0x0105, 0), true, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR},
        {"low byte alone does not match 0x0105", Answered(0x0005, 0), false,
         ATTR_VALUE_STATUS_FAILURE},
    });
}

TEST_F(StatusRules, RemoveComparesPlainKeyValues) {
    SCSIStatus::RemoveStatusRule(2, 0, 0, 0, 0); // rule 2 has wildcard keys
    EXPECT_EQ(SCSIStatus::StatusRules().Size(), 4u);
    EXPECT_TRUE(Answered(2, 0).HasStatusRule());

    // Wildcards count as ordinary values when a rule is removed, so the call has to repeat the
    // exact keys the rule was added with. A call whose keys fit no rule, like the one above,
    // changes nothing.
    SCSIStatus::RemoveStatusRule(2, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE);
    EXPECT_EQ(SCSIStatus::StatusRules().Size(), 3u);
    EXPECT_FALSE(Answered(2, 0).HasStatusRule());
    EXPECT_STREQ(Answered(2, 0).GetStatusValue(), ATTR_VALUE_STATUS_FAILURE);
}

TEST_F(StatusRules, LowLevelRulesAddReplaceAndRemove) {
    SCSIStatus::AddLowLevelStatusRule(0x1F, ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    EXPECT_STREQ(TransportFailed(0x1F).GetStatusValue(), ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR);
    SCSIStatus::AddLowLevelStatusRule(0x1F, ATTR_VALUE_STATUS_FAILURE);
    // The two entries are the built-in one for status 0 and the one for 0x1F, whose text was
    // replaced. The communication error is not an entry but the answer when none fits, so it
    // returns once 0x1F is removed.
    EXPECT_EQ(SCSIStatus::LowLevelStatusRules().Size(), 2u);
    EXPECT_STREQ(TransportFailed(0x1F).GetStatusValue(), ATTR_VALUE_STATUS_FAILURE);
    SCSIStatus::RemoveLowLevelStatusRule(0x1F);
    EXPECT_STREQ(TransportFailed(0x1F).GetStatusValue(), ATTR_VALUE_STATUS_COMMUNICATION_ERROR);

    // This leaves the list empty, and even status 0 then gets the communication error.
    SCSIStatus::RemoveLowLevelStatusRule(0);
    EXPECT_STREQ(TransportFailed(0).GetStatusValue(), ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
}

TEST(SCSIStatusRecord, StartsZeroedAndResetsOutcome) {
    SCSIStatus status;
    EXPECT_EQ(status.GetRequest()->cdb, nullptr);
    EXPECT_EQ(status.GetRequest()->dataLength, 0u);
    EXPECT_EQ(status.GetTimeout(), 0u);
    EXPECT_FALSE(status.GetNoCacheStore());
    EXPECT_FALSE(status.GetBypassCache());

    // Each outcome field is first given a value that differs from its reset state, so the checks
    // below prove that the reset cleared it.
    status.SetLowLevelFailure(5);
    status.SetCommandStatus(4);
    status.SetSCSIStatus(2);
    status.SetSense(5, 0x24, 1);
    status.ResetOutcome();
    EXPECT_TRUE(status.GetCompletion());
    EXPECT_EQ(status.GetLowLevelStatus(), 0u);
    EXPECT_EQ(status.GetCommandStatus(), 0);
    EXPECT_EQ(status.GetSCSIStatus(), 0);
    EXPECT_EQ(status.GetSenseKey(), 0);
    EXPECT_EQ(status.GetASC(), 0);
    EXPECT_EQ(status.GetASCQ(), 0);
}

TEST(CommandTiming, OnlyTheFirstSettingCounts) {
    EXPECT_FALSE(IsCommandTimingOn());
    // Setting false, the value already in force, still uses up the single chance: the later call
    // returns false and changes nothing. The setting outlives the test, so this must be the first
    // call to set it in the process.
    EXPECT_TRUE(SetCommandTimingOnce(false));
    EXPECT_FALSE(SetCommandTimingOnce(true));
    EXPECT_FALSE(IsCommandTimingOn());
}

} // namespace
