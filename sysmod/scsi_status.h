// The command status record shared by every controller and SCSI command, the
// transport request it carries to the OS senders, and the process-wide rules
// that turn a command's outcome into one of the ATTR_VALUE_STATUS_ texts.
#pragma once

#include "foundation/list.h"
#include "platform/types.h"

namespace Interface {
namespace SysMod {

// Transfer directions of a transport request.
constexpr Platform::DWORD DIRECTION_IN = 0;        // device to host
constexpr Platform::DWORD DIRECTION_OUT = 2;       // host to device
constexpr Platform::DWORD DIRECTION_NONE_SCAN = 3; // no data (the controller scan command)
constexpr Platform::DWORD DIRECTION_BOTH = 4;      // the buffer is sent, then receives the reply
constexpr Platform::DWORD DIRECTION_NONE = 5;      // no data

// Whether a transfer in this direction sends the caller's buffer / fills it.
inline bool SendsData(Platform::DWORD direction) {
    return direction == DIRECTION_OUT || direction == DIRECTION_BOTH;
}
inline bool ReceivesData(Platform::DWORD direction) {
    return direction == DIRECTION_IN || direction == DIRECTION_BOTH;
}

// What a command asks of the OS layer and what the OS layer answers.
//
// SCSI commands use the SCSI form (cdb, cdbLength); controller commands use the
// controller form (opcode, parameter, unit number bytes, transferSize) in the
// same record. The fields of the other form stay zero.
struct TransportRequest {
    Platform::DWORD direction = 0;
    Platform::DWORD timeout = 0; // seconds; copied from the record by every send

    // SCSI form.
    const Platform::BYTE* cdb = nullptr;
    Platform::BYTE cdbLength = 0; // 6, 10, 12 or 16

    // Controller form.
    Platform::BYTE opcode = 0;
    Platform::DWORD parameter = 0;
    Platform::BYTE unitLow = 0;
    Platform::BYTE unitHigh = 0;

    void* data = nullptr;
    Platform::DWORD dataLength = 0;

    // Answer.
    Platform::DWORD lowLevelStatus = 0; // 0 when the request reached the driver
    Platform::WORD commandStatus = 0;   // controller command status; 0 on the SCSI route
    Platform::BYTE scsiStatus = 0;
    // The data bytes the device moved, at most dataLength: what a read
    // received. The senders write it from what the route reports (the CSMI
    // bytes transferred, the controller's underrun residual); a route that
    // reports no count gives dataLength.
    Platform::DWORD receivedLength = 0;

    Platform::BYTE* sense = nullptr;
    Platform::DWORD senseLength = 0; // in: buffer size; the transport may lower it

    // Controller form: transfer-size override, 0 for none.
    Platform::DWORD transferSize = 0;
};

// A command-status rule. 0xFFFF in commandStatus and 0xFF in a byte key match
// any value. The status text is one of the process-lifetime status constants.
struct CommandStatusRule {
    Platform::WORD commandStatus;
    Platform::BYTE scsiStatus;
    Platform::BYTE senseKey;
    Platform::BYTE asc;
    Platform::BYTE ascq;
    const char* status;
};

// A low-level rule: exact match on the low-level status.
struct LowLevelStatusRule {
    Platform::DWORD lowLevelStatus;
    const char* status;
};

constexpr Platform::WORD ANY_COMMAND_STATUS = 0xFFFF;
constexpr Platform::BYTE ANY_BYTE = 0xFF;

class SCSIStatus {
public:
    typedef Common::list<CommandStatusRule> StatusRuleList;
    typedef Common::list<LowLevelStatusRule> LowLevelStatusRuleList;

    SCSIStatus() = default;
    virtual ~SCSIStatus() = default;

    // Outcome of the last send.
    bool GetCompletion() const { return completion; }
    Platform::DWORD GetLowLevelStatus() const { return lowLevelStatus; }
    Platform::WORD GetCommandStatus() const { return commandStatus; }
    Platform::BYTE GetSCSIStatus() const { return scsiStatus; }
    Platform::BYTE GetSenseKey() const { return senseKey; }
    Platform::BYTE GetASC() const { return asc; }
    Platform::BYTE GetASCQ() const { return ascq; }
    // The data bytes the last send received (the request's receivedLength),
    // 0 when it did not reach the device. A reader takes no field beyond it.
    Platform::DWORD GetReceivedLength() const { return receivedLength; }

    // Written by the sends of the command families.
    // Sets the completion flag and zeroes every other outcome field.
    void ResetOutcome();
    // Records a transport failure: clears the completion flag.
    void SetLowLevelFailure(Platform::DWORD status);
    void SetCommandStatus(Platform::WORD status) { commandStatus = status; }
    void SetSCSIStatus(Platform::BYTE status) { scsiStatus = status; }
    void SetReceivedLength(Platform::DWORD length) { receivedLength = length; }
    void SetSense(Platform::BYTE key, Platform::BYTE code, Platform::BYTE qualifier);

    TransportRequest* GetRequest() { return &request; }
    const TransportRequest* GetRequest() const { return &request; }

    void SetTimeout(Platform::DWORD seconds) { timeout = seconds; }
    Platform::DWORD GetTimeout() const { return timeout; }
    void SetNoCacheStore(bool on) { noCacheStore = on; }
    bool GetNoCacheStore() const { return noCacheStore; }
    void SetBypassCache(bool on) { bypassCache = on; }
    bool GetBypassCache() const { return bypassCache; }

    // Whether GetStatusValue answers from a rule: always when the completion
    // flag is clear (the low-level list has a default), else when a
    // command-status rule matches.
    bool HasStatusRule() const;
    // The status text of the outcome (see the rule lists).
    const char* GetStatusValue() const;

    // The process-wide rule lists, in search order. Created with their
    // built-in rules on first use; live until the process ends. Not locked:
    // they are changed only during the library's one-time set-up.
    static StatusRuleList& StatusRules();
    static LowLevelStatusRuleList& LowLevelStatusRules();

    // Removes a rule with the same key (plain values: a wildcard key is removed
    // only by the same wildcard), then appends the new rule last.
    static StatusRuleList::iterator AddStatusRule(Platform::WORD commandStatus,
                                                  Platform::BYTE scsiStatus,
                                                  Platform::BYTE senseKey, Platform::BYTE asc,
                                                  Platform::BYTE ascq, const char* status);
    // Removes the first rule whose five keys equal the given ones, if any.
    static void RemoveStatusRule(Platform::WORD commandStatus, Platform::BYTE scsiStatus,
                                 Platform::BYTE senseKey, Platform::BYTE asc, Platform::BYTE ascq);
    static LowLevelStatusRuleList::iterator AddLowLevelStatusRule(Platform::DWORD lowLevelStatus,
                                                                  const char* status);
    static void RemoveLowLevelStatusRule(Platform::DWORD lowLevelStatus);

private:
    const CommandStatusRule* FindStatusRule() const;

    bool completion = false;
    Platform::DWORD lowLevelStatus = 0;
    Platform::WORD commandStatus = 0;
    Platform::BYTE scsiStatus = 0;
    Platform::BYTE senseKey = 0;
    Platform::BYTE asc = 0;
    Platform::BYTE ascq = 0;
    Platform::DWORD receivedLength = 0;
    TransportRequest request;
    bool noCacheStore = false;
    bool bypassCache = false;
    Platform::DWORD timeout = 0;
};

// The process-wide command-timing flag, false at load. When on, the transport
// devices write one timing line per command.
bool IsCommandTimingOn();

// Stores the command-timing flag. Only the first call of the process is
// honoured (the structure dictionary builder makes it on its first run);
// later calls change nothing. Returns whether this call stored the flag.
bool SetCommandTimingOnce(bool on);

} // namespace SysMod
} // namespace Interface
