/*
 * Keeps the outcome of a command's last send and turns it into a status text. A send resets the
 * outcome, then records either a transport failure or the statuses and sense it got back. The
 * completion flag then picks the rule list: command-status rules when it is set, low-level rules
 * when it is clear. Both lists are shared by the whole process and searched from the front, so the
 * order in which rules are added matters. The command-timing flag kept here is separate and can be
 * stored once.
 */
#include "sysmod/scsi_status.h"

#include "core/constants/names.h"
#include "platform/process/process_objects.h"

#include <atomic>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

// The wildcard counts only on the rule's side: an outcome value of 0xFFFF matches just a wildcard
// or a rule holding 0xFFFF.
bool KeyMatches(WORD ruleKey, WORD value) {
    return ruleKey == ANY_COMMAND_STATUS || ruleKey == value;
}

bool KeyMatches(BYTE ruleKey, BYTE value) {
    return ruleKey == ANY_BYTE || ruleKey == value;
}

// Built once and kept until the library is unloaded (never released at the
// process's exit), so rules stay valid for code that runs during it.
SCSIStatus::StatusRuleList* CreateStatusRules() {
    SCSIStatus::StatusRuleList* rules = Platform::MakeProcessObject<SCSIStatus::StatusRuleList>();
    // Needs all five values to be zero: command status 0 with sense key 3 matches no built-in rule
    // and so reads as a failure.
    rules->PushBack(CommandStatusRule{0, 0, 0, 0, 0, ATTR_VALUE_STATUS_SUCCESS});
    rules->PushBack(
        CommandStatusRule{2, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE, ATTR_VALUE_STATUS_SUCCESS});
    rules->PushBack(
        CommandStatusRule{3, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE, ATTR_VALUE_STATUS_SUCCESS});
    // Gives the same text as having no rule, but makes HasStatusRule answer true for command
    // status 4.
    rules->PushBack(
        CommandStatusRule{4, ANY_BYTE, ANY_BYTE, ANY_BYTE, ANY_BYTE, ATTR_VALUE_STATUS_FAILURE});
    return rules;
}

SCSIStatus::LowLevelStatusRuleList* CreateLowLevelStatusRules() {
    SCSIStatus::LowLevelStatusRuleList* rules =
        Platform::MakeProcessObject<SCSIStatus::LowLevelStatusRuleList>();
    rules->PushBack(LowLevelStatusRule{0, ATTR_VALUE_STATUS_SUCCESS});
    return rules;
}

std::atomic<bool> commandTimingSet(false);
std::atomic<bool> commandTiming(false);

} // namespace

// The request, the timeout and the cache flags stay as they were. The zeroed outcome matches the
// first built-in rule, so it reads as a success until a send records otherwise.
void SCSIStatus::ResetOutcome() {
    completion = true;
    lowLevelStatus = 0;
    commandStatus = 0;
    scsiStatus = 0;
    senseKey = 0;
    asc = 0;
    ascq = 0;
    receivedLength = 0;
}

void SCSIStatus::SetLowLevelFailure(DWORD status) {
    completion = false;
    lowLevelStatus = status;
}

void SCSIStatus::SetSense(BYTE key, BYTE code, BYTE qualifier) {
    senseKey = key;
    asc = code;
    ascq = qualifier;
}

// The first match wins, not the closest. A rule added for command status 4 with sense key 5 is
// never reached while the built-in rule for 4 with four wildcards stands ahead of it.
const CommandStatusRule* SCSIStatus::FindStatusRule() const {
    for (const CommandStatusRule& rule : StatusRules()) {
        if (KeyMatches(rule.commandStatus, commandStatus) &&
            KeyMatches(rule.scsiStatus, scsiStatus) && KeyMatches(rule.senseKey, senseKey) &&
            KeyMatches(rule.asc, asc) && KeyMatches(rule.ascq, ascq)) {
            return &rule;
        }
    }
    return nullptr;
}

bool SCSIStatus::HasStatusRule() const {
    if (!completion) {
        return true;
    }
    return FindStatusRule() != nullptr;
}

const char* SCSIStatus::GetStatusValue() const {
    if (completion) {
        const CommandStatusRule* rule = FindStatusRule();
        return rule != nullptr ? rule->status : ATTR_VALUE_STATUS_FAILURE;
    }
    // The command-status fields play no part here. With the built-in list, status 0 gives success
    // and status 5 falls through to the communication error.
    for (const LowLevelStatusRule& rule : LowLevelStatusRules()) {
        if (rule.lowLevelStatus == lowLevelStatus) {
            return rule.status;
        }
    }
    return ATTR_VALUE_STATUS_COMMUNICATION_ERROR;
}

SCSIStatus::StatusRuleList& SCSIStatus::StatusRules() {
    static StatusRuleList* const rules = CreateStatusRules();
    return *rules;
}

SCSIStatus::LowLevelStatusRuleList& SCSIStatus::LowLevelStatusRules() {
    static LowLevelStatusRuleList* const rules = CreateLowLevelStatusRules();
    return *rules;
}

SCSIStatus::StatusRuleList::iterator SCSIStatus::AddStatusRule(WORD commandStatus, BYTE scsiStatus,
                                                               BYTE senseKey, BYTE asc, BYTE ascq,
                                                               const char* status) {
    // Replacing a rule moves it to the end of the search order, so it can fall behind a wildcard
    // rule it used to precede.
    RemoveStatusRule(commandStatus, scsiStatus, senseKey, asc, ascq);
    return StatusRules().PushBack(
        CommandStatusRule{commandStatus, scsiStatus, senseKey, asc, ascq, status});
}

void SCSIStatus::RemoveStatusRule(WORD commandStatus, BYTE scsiStatus, BYTE senseKey, BYTE asc,
                                  BYTE ascq) {
    StatusRuleList& rules = StatusRules();
    for (StatusRuleList::iterator it = rules.Begin(); it != rules.End(); ++it) {
        if (it->commandStatus == commandStatus && it->scsiStatus == scsiStatus &&
            it->senseKey == senseKey && it->asc == asc && it->ascq == ascq) {
            rules.Erase(it);
            return;
        }
    }
}

SCSIStatus::LowLevelStatusRuleList::iterator SCSIStatus::AddLowLevelStatusRule(DWORD lowLevelStatus,
                                                                               const char* status) {
    RemoveLowLevelStatusRule(lowLevelStatus);
    return LowLevelStatusRules().PushBack(LowLevelStatusRule{lowLevelStatus, status});
}

void SCSIStatus::RemoveLowLevelStatusRule(DWORD lowLevelStatus) {
    LowLevelStatusRuleList& rules = LowLevelStatusRules();
    for (LowLevelStatusRuleList::iterator it = rules.Begin(); it != rules.End(); ++it) {
        if (it->lowLevelStatus == lowLevelStatus) {
            // Erasing ends the walk, so the iterator is not used again.
            rules.Erase(it);
            return;
        }
    }
}

bool IsCommandTimingOn() {
    return commandTiming.load();
}

bool SetCommandTimingOnce(bool on) {
    bool expected = false;
    // The exchange lets one caller through even when several threads race; the others get false,
    // even if they asked for the same value.
    if (!commandTimingSet.compare_exchange_strong(expected, true)) {
        return false;
    }
    commandTiming.store(on);
    return true;
}

} // namespace SysMod
} // namespace Interface
