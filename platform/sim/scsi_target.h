// SCSI targets of the simulated machine.
//
// A target answers one SCSI command at a time. The transports (the drivers of
// platform/sim/adapters/adapter.h) decode the request, hand the target the CDB and the
// data sent, and copy the reply back within the buffers the request gave.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/bytes.h"
#include "platform/sim/fault_countdown.h"
#include "platform/sim/request_log.h"
#include "platform/sim/sense.h"

namespace Platform {
namespace Sim {

// In: device to host; Both: the host's data goes out and the reply comes back
// in the same buffer.
enum class DataDirection { None, In, Out, Both };

struct ScsiCommand {
    Bytes cdb;
    DataDirection direction = DataDirection::None;
    Bytes dataOut;           // the bytes sent to the device (Out, Both)
    size_t dataInLength = 0; // how many bytes the host can take (In, Both)
};

struct ScsiReply {
    uint8_t status = SCSI_STATUS_GOOD;
    Bytes data;  // data to the host; the transport trims it to what the host takes
    Bytes sense; // returned with CHECK CONDITION
    // The controller's command status for the array-controller driver's
    // pass-through; -1 lets the driver derive it from the SCSI status and the
    // data length.
    int commandStatus = -1;
};

// A reply of CHECK CONDITION with the given sense.
ScsiReply CheckCondition(const Sense& sense);
ScsiReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);

constexpr int kNoPage = -1;

// The page a CDB asks for: the VPD page of an INQUIRY with EVPD, the page code
// of MODE SENSE and LOG SENSE, the page of RECEIVE DIAGNOSTIC RESULTS with PCV,
// the mode of READ/WRITE BUFFER; kNoPage for every other command.
int PageOfCdb(const Bytes& cdb);

// Base of every SCSI target: scripted faults, then the target's own answer.
class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;

    // Runs one command: a pending unit attention first, then the scripted
    // faults that match the opcode (in the order they were scripted), then
    // Respond. The sense of a CHECK CONDITION stays with the target until the
    // next command: a REQUEST SENSE (6-byte CDB) that comes next and meets no
    // fault answers GOOD with that sense, cut to its allocation length (byte
    // 4), instead of going to Respond; any other command drops it.
    ScsiReply Execute(const ScsiCommand& command);

    // The next `times` commands answer CHECK CONDITION, UNIT ATTENTION with
    // the given ASC/ASCQ (default 29h/00h, power on or reset).
    void ScriptUnitAttention(int times, uint8_t asc = 0x29, uint8_t ascq = 0x00,
                             SenseFormat format = SenseFormat::Fixed);
    // The next `times` commands with the opcode (kAnyOpcode: any) answer CHECK
    // CONDITION with the sense (kForever: every one).
    void ScriptCheckCondition(const Sense& sense, int times = 1, int opcode = kAnyOpcode);
    // The next `times` commands with the opcode answer the SCSI status (BUSY,
    // TASK SET FULL, ...) without data or sense.
    void ScriptStatus(uint8_t status, int times = 1, int opcode = kAnyOpcode);
    // The next `times` commands with the opcode return at most `bytes` of
    // their data (0: an empty reply), status GOOD.
    void ScriptShortReply(size_t bytes, int times = 1, int opcode = kAnyOpcode);
    // Like ScriptCheckCondition, but the first `skip` matching commands pass
    // (05/2Ch on the third chunk: skip 2).
    void ScriptCheckConditionAfter(int skip, const Sense& sense, int times = 1,
                                   int opcode = kAnyOpcode);
    // Like ScriptStatus, after `skip` matching commands passed.
    void ScriptStatusAfter(int skip, uint8_t status, int times = 1, int opcode = kAnyOpcode);
    // Like ScriptCheckConditionAfter, but each such command is carried out
    // first (its data taken, a download stored and activated) and only its
    // answer is the CHECK CONDITION: as a target port or an adapter that gave
    // up on a slow device answers a failure while the device still does the
    // work.
    void ScriptCheckConditionCarriedOut(int skip, const Sense& sense, int times = 1, int opcode = kAnyOpcode);
    void ClearFaults();

    // After `commands` more commands the target is gone: the adapters no
    // longer find it (kForever: never).
    void VanishAfter(int commands);
    // From now the target is gone for `milliseconds` of virtual time
    // (kForever: for good), then present again; a later call replaces it.
    void LeaveFor(int64_t milliseconds);
    // Whether the adapters find the target. A vanish fault of the request
    // being served makes it leave here (platform/sim/request_fault.h).
    bool Present() const;

    // Commands the target has seen (after faults), for tests, oldest first:
    // at least the latest `commands` (kDefaultLogEntries; older ones go in
    // blocks, so at most twice as many are kept), each with the first
    // `dataBytes` (kDefaultPayloadCapture) of its data-out. A test that reads
    // more asks for it (kKeepAll keeps every byte). The target's own
    // handlers always see the whole command.
    const std::vector<ScsiCommand>& Received() const { return received_; }
    void SetReceivedLimits(size_t commands, size_t dataBytes);

    // Canonical text of the target's configuration (not of its faults).
    virtual void Describe(std::ostream& out) const = 0;

protected:
    virtual ScsiReply Respond(const ScsiCommand& command) = 0;

private:
    void Remember(const ScsiCommand& command);
    ScsiReply Answer(const ScsiCommand& command);

    FaultCountdown<ScsiReply> faults_;
    FaultCountdown<ScsiReply> carriedOutFaults_; // answers after the command was carried out
    FaultCountdown<size_t> shortReplies_; // the bytes a reply keeps at most
    std::vector<ScsiCommand> received_;
    size_t receivedCommands_ = kDefaultLogEntries;
    size_t receivedData_ = kDefaultPayloadCapture;
    int vanishCountdown_ = kForever;
    // Mutable: a request fault makes the target vanish when it is looked for.
    mutable bool away_ = false;
    mutable bool awayForGood_ = false;
    mutable uint64_t backAtTick_ = 0;
    Bytes lastSense_; // of the latest command, when it ended in CHECK CONDITION
};

struct XmlElement;
class ScsiDevice;
// The device's reply table as <reply> children of its element.
void WriteReplyTable(const ScsiDevice& device, XmlElement& element);

struct ScsiIdentity {
    uint8_t peripheralType = 0x00; // 0 disk, 1 tape, 0x0C array controller, 0x0D enclosure
    std::string vendor;            // 8 characters in INQUIRY data
    std::string product;           // 16
    std::string revision;          // 4
};

template <class T> class StructFields;
// A <reply> of a device's table (docs/simulator.md): its opcode and page
// (kNoPage: none given) and the reply's fields.
struct ReplyEntry {
    uint8_t opcode = 0;
    int page = kNoPage;
    uint8_t status = SCSI_STATUS_GOOD;
    Bytes data;
    Bytes sense;
    int commandStatus = -1; // given: 0 to 0xFFFF
};
const StructFields<ReplyEntry>& ReplyFields();
// `type`, `vendor`, `product` and `revision` of a device's element (each
// written; those not given keep the device's own).
const StructFields<ScsiIdentity>& IdentityFields();

// A SCSI device answering from a table: opcode (and page) to a reply. Without
// a table entry INQUIRY returns the standard data of the identity, TEST UNIT
// READY answers GOOD and every other command ILLEGAL REQUEST, INVALID COMMAND
// OPERATION CODE (INVALID FIELD IN CDB for an unknown INQUIRY page).
class ScsiDevice : public ScsiTarget {
public:
    explicit ScsiDevice(ScsiIdentity identity = ScsiIdentity()) : identity_(std::move(identity)) {}

    const ScsiIdentity& Identity() const { return identity_; }
    void SetIdentity(const ScsiIdentity& identity) { identity_ = identity; }

    // The reply to the opcode with the page (kNoPage: whatever the page, used
    // when no entry for the exact page exists).
    void SetReply(uint8_t opcode, int page, const ScsiReply& reply);

    // The reply table by (opcode, page).
    const std::map<std::pair<int, int>, ScsiReply>& Replies() const { return replies_; }

    // Standard INQUIRY data (36 bytes) of the identity.
    Bytes StandardInquiry() const;

    void Describe(std::ostream& out) const override;

protected:
    ScsiReply Respond(const ScsiCommand& command) override;
    void DescribeTable(std::ostream& out) const;
    // The table's reply to the command, if it has one.
    bool TableReply(const ScsiCommand& command, ScsiReply& reply) const;

private:
    ScsiIdentity identity_;
    std::map<std::pair<int, int>, ScsiReply> replies_;
};

} // namespace Sim
} // namespace Platform
