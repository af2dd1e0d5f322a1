/*
 * Runs a SCSI command against a simulated target. Execute wraps Answer, which tries the request's
 * own fault, then the scripted faults, then kept sense for REQUEST SENSE, and only then the
 * device's Respond, whose reply may still be replaced or shortened. ScsiDevice responds from a
 * table by opcode and page, with built-in replies behind it. The sense of a failed command is kept
 * for the next one, while absence is tracked apart from the scripted faults and asked for through
 * Present. Field tables near the end map identity and replies to description attributes.
 */
#include "platform/sim/scsi_target.h"

#include "platform/sim/reply_script.h"
#include "platform/sim/description/struct_fields.h"
#include "platform/sim/description/xml_element.h"

#include "platform/sim/request_fault.h"

#include "platform/threads/clock.h"

#include <algorithm>

namespace Platform {
namespace Sim {

namespace {

constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_INQUIRY = 0x12;

// Longer text is cut and shorter text filled with spaces, so ABC in a width of 8 gets five. The
// buffer must already reach offset plus width.
void PutPadded(Bytes& bytes, size_t offset, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    }
}

void DescribeReply(std::ostream& out, const ScsiReply& reply) {
    out << " status=" << static_cast<int>(reply.status) << " data=" << ToHex(reply.data)
        << " sense=" << ToHex(reply.sense) << " commandStatus=" << reply.commandStatus;
}

} // namespace

ScsiReply CheckCondition(const Sense& sense) {
    ScsiReply reply;
    reply.status = SCSI_STATUS_CHECK_CONDITION;
    reply.sense = BuildSense(sense);
    return reply;
}

ScsiReply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    Sense sense;
    sense.key = key;
    sense.asc = asc;
    sense.ascq = ascq;
    return CheckCondition(sense);
}

int PageOfCdb(const Bytes& cdb) {
    if (cdb.size() < 3) {
        return kNoPage;
    }
    switch (cdb[0]) {
    case 0x12: // INQUIRY
        // Byte 2 is a page code only while the EVPD bit is set; a standard INQUIRY has no page.
        return (cdb[1] & 0x01) ? cdb[2] : kNoPage;
    case 0x1A: // MODE SENSE(6)
    case 0x5A: // MODE SENSE(10)
    case 0x4D: // LOG SENSE
        // The top two bits are the page control, which does not choose the page: 0x48 gives page
        // 0x08.
        return cdb[2] & 0x3F;
    case 0x1C: // RECEIVE DIAGNOSTIC RESULTS
        return (cdb[1] & 0x01) ? cdb[2] : kNoPage;
    case 0x3B: // WRITE BUFFER
    case 0x3C: // READ BUFFER
        // The buffer mode takes the part of the page, so the table can hold one reply for each
        // mode.
        return cdb[1] & 0x1F;
    default:
        return kNoPage;
    }
}

ScsiReply ScsiTarget::Execute(const ScsiCommand& command) {
    // Opened before Answer so that a device called from inside it counts as nested and leaves the
    // reply chunk to this one.
    DeviceReplyScope scope;
    ScsiReply reply = Answer(command);
    scope.Apply(reply);
    // Looks at the reply after the chunk was applied, so a later REQUEST SENSE matches what the
    // host was told. Any other status clears the sense, and so does a successful fetch of it.
    if (reply.status == SCSI_STATUS_CHECK_CONDITION) {
        lastSense_ = reply.sense;
    } else {
        lastSense_.clear();
    }
    return reply;
}

ScsiReply ScsiTarget::Answer(const ScsiCommand& command) {
    int opcode = command.cdb.empty() ? -1 : command.cdb[0];
    // Above zero it counts down one per command, at zero the target is gone, and a negative value
    // means no countdown.
    if (vanishCountdown_ > 0) {
        --vanishCountdown_;
    }
    // Faults from here to the scripted queue return before Remember and Respond: the command
    // leaves no record and is not carried out.
    if (TakeRequestFault(RequestFaultKind::CheckCondition)) {
        return CheckCondition(0x04, 0x44, 0x00);
    }
    if (TakeRequestFault(RequestFaultKind::UnitAttention)) {
        return CheckCondition(0x06, 0x29, 0x00);
    }
    if (TakeRequestFault(RequestFaultKind::Busy)) {
        ScsiReply busy;
        busy.status = SCSI_STATUS_BUSY;
        return busy;
    }
    if (std::optional<ScsiReply> fault = faults_.Take(opcode)) {
        return *fault;
    }
    Remember(command);
    if (opcode == 0x03 && command.cdb.size() == 6 && !lastSense_.empty()) {
        ScsiReply reply;
        reply.data = lastSense_;
        // The smaller of the CDB's allocation length and the host's data length: 18 and 252 give
        // at most 18 bytes.
        size_t allocation = std::min<size_t>(command.cdb[4], command.dataInLength);
        if (reply.data.size() > allocation) {
            reply.data.resize(allocation);
        }
        return reply;
    }
    ScsiReply reply = Respond(command);
    // Asked only after Respond, so the command's effects stand although the host sees a failure.
    if (std::optional<ScsiReply> fault = carriedOutFaults_.Take(opcode)) {
        return *fault; // carried out, answered a failure
    }
    if (TakeRequestFault(RequestFaultKind::GaveUp)) {
        return CheckCondition(0x02, 0x08, 0x00); // carried out all the same
    }
    if (std::optional<size_t> bytes = shortReplies_.Take(opcode)) {
        if (reply.data.size() > *bytes) {
            reply.data.resize(*bytes);
        }
    }
    // The fault is asked for last in the condition, so that a failed command or one without
    // data-in does not use it up.
    if (command.dataInLength > 0 && reply.status == SCSI_STATUS_GOOD &&
        TakeRequestFault(RequestFaultKind::ShortReply)) {
        reply.data.clear();
    }
    return reply;
}

void ScsiTarget::ScriptShortReply(size_t bytes, int times, int opcode) {
    shortReplies_.Add(opcode, times, bytes);
}

void ScsiTarget::SetReceivedLimits(size_t commands, size_t dataBytes) {
    receivedCommands_ = commands;
    receivedData_ = dataBytes;
}

void ScsiTarget::Remember(const ScsiCommand& command) {
    // Zero is handled first because the erase below would then step past the end.
    if (receivedCommands_ == 0) {
        received_.clear();
        return;
    }
    // Written as a subtraction because twice a very large limit would overflow. Trimming only at
    // double the limit saves moving the record for each command: with a limit of 4 and 8 kept, 5
    // go, 3 stay, and the new one makes 4.
    if (received_.size() >= receivedCommands_ &&
        received_.size() - receivedCommands_ >= receivedCommands_) {
        received_.erase(received_.begin(), received_.end() - receivedCommands_ + 1);
    }
    ScsiCommand kept;
    kept.cdb = command.cdb;
    kept.direction = command.direction;
    kept.dataInLength = command.dataInLength;
    kept.dataOut.assign(command.dataOut.begin(),
                        command.dataOut.begin() + std::min(command.dataOut.size(), receivedData_));
    received_.push_back(std::move(kept));
}

void ScsiTarget::ScriptUnitAttention(int times, uint8_t asc, uint8_t ascq, SenseFormat format) {
    Sense sense;
    sense.format = format;
    sense.key = SENSE_KEY_UNIT_ATTENTION;
    sense.asc = asc;
    sense.ascq = ascq;
    // A unit attention comes before anything else that is scripted.
    faults_.AddFirst(kAnyOpcode, times, CheckCondition(sense));
}

void ScsiTarget::ScriptCheckCondition(const Sense& sense, int times, int opcode) {
    faults_.Add(opcode, times, CheckCondition(sense));
}

void ScsiTarget::ScriptStatus(uint8_t status, int times, int opcode) {
    ScriptStatusAfter(0, status, times, opcode);
}

void ScsiTarget::ScriptCheckConditionAfter(int skip, const Sense& sense, int times, int opcode) {
    faults_.Add(opcode, times, CheckCondition(sense), skip);
}

// Goes to the queue that Answer asks after Respond, unlike the other scripted conditions.
void ScsiTarget::ScriptCheckConditionCarriedOut(int skip, const Sense& sense, int times, int opcode) {
    carriedOutFaults_.Add(opcode, times, CheckCondition(sense), skip);
}

void ScsiTarget::ScriptStatusAfter(int skip, uint8_t status, int times, int opcode) {
    ScsiReply reply;
    reply.status = status;
    faults_.Add(opcode, times, reply, skip);
}

// With 2, two more commands are answered and then Present is false. The count then stays at 0, so
// the passing of time does not bring the target back.
void ScsiTarget::VanishAfter(int commands) {
    vanishCountdown_ = commands;
}

// Zero ends an absence at once, and a negative time keeps the target away for good.
void ScsiTarget::LeaveFor(int64_t milliseconds) {
    away_ = milliseconds != 0;
    awayForGood_ = milliseconds < 0;
    // A negative time is held at 0, as the cast to unsigned would make it huge.
    backAtTick_ = TickMilliseconds() + static_cast<uint64_t>(milliseconds < 0 ? 0 : milliseconds);
}

bool ScsiTarget::Present() const {
    // Checked first, so a target gone by countdown does not take the vanish fault.
    if (vanishCountdown_ == 0) {
        return false;
    }
    // The question itself starts the absence: asked at tick 5000, the target is away until tick
    // 35000.
    if (TakeRequestFault(RequestFaultKind::Vanish)) {
        away_ = true;
        awayForGood_ = false;
        backAtTick_ = TickMilliseconds() + static_cast<uint64_t>(kVanishedMilliseconds);
    }
    return !away_ || (!awayForGood_ && TickMilliseconds() >= backAtTick_);
}

// Drops the scripted replies only; a countdown or an absence goes on.
void ScsiTarget::ClearFaults() {
    faults_.Clear();
    carriedOutFaults_.Clear();
    shortReplies_.Clear();
}

void ScsiDevice::SetReply(uint8_t opcode, int page, const ScsiReply& reply) {
    // A second reply for the same opcode and page replaces the first.
    replies_[std::make_pair(static_cast<int>(opcode), page)] = reply;
}

Bytes ScsiDevice::StandardInquiry() const {
    Bytes data(36, 0);
    data[0] = identity_.peripheralType & 0x1F;
    data[2] = 0x06; // SPC-4
    data[3] = 0x02; // response data format
    // The 36 bytes less the 5 up to and including this one.
    data[4] = 31;   // additional length
    data[7] = 0x02; // command queuing
    PutPadded(data, 8, 8, identity_.vendor);
    PutPadded(data, 16, 16, identity_.product);
    PutPadded(data, 32, 4, identity_.revision);
    return data;
}

bool ScsiDevice::TableReply(const ScsiCommand& command, ScsiReply& reply) const {
    int opcode = command.cdb[0];
    int page = PageOfCdb(command.cdb);
    auto found = replies_.find(std::make_pair(opcode, page));
    if (found == replies_.end()) {
        // A reply stored without a page serves each page that has none of its own.
        found = replies_.find(std::make_pair(opcode, kNoPage));
    }
    if (found == replies_.end()) {
        return false;
    }
    reply = found->second;
    return true;
}

ScsiReply ScsiDevice::Respond(const ScsiCommand& command) {
    const Bytes& cdb = command.cdb;
    int opcode = cdb[0];
    int page = PageOfCdb(cdb);
    ScsiReply reply;
    // The table comes first, so an entry also overrides the built-in replies below.
    if (TableReply(command, reply)) {
        return reply;
    }
    if (opcode == OP_TEST_UNIT_READY) {
        return reply;
    }
    if (opcode == OP_INQUIRY && cdb.size() >= 6) {
        // Vital product data pages come only from the table, so one not found there is answered as
        // an invalid field in the CDB.
        if (page != kNoPage) {
            return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
        }
        reply.data = StandardInquiry();
        size_t allocation = GetBE16(&cdb[3]);
        if (reply.data.size() > allocation) {
            reply.data.resize(allocation);
        }
        return reply;
    }
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00);
}

void ScsiDevice::DescribeTable(std::ostream& out) const {
    out << " identity type=" << static_cast<int>(identity_.peripheralType) << " vendor='"
        << identity_.vendor << "' product='" << identity_.product << "' revision='"
        << identity_.revision << "'\n";
    for (const auto& entry : replies_) {
        out << "  reply opcode=" << entry.first.first << " page=" << entry.first.second;
        DescribeReply(out, entry.second);
        out << "\n";
    }
}

const StructFields<ScsiIdentity>& IdentityFields() {
    static const StructFields<ScsiIdentity> fields = StructFields<ScsiIdentity>(FieldReading::Plain)
                                                         .HexNumber("type", &ScsiIdentity::peripheralType)
                                                         .Always()
                                                         .Text("vendor", &ScsiIdentity::vendor)
                                                         .Always()
                                                         .Text("product", &ScsiIdentity::product)
                                                         .Always()
                                                         .Text("revision", &ScsiIdentity::revision)
                                                         .Always();
    return fields;
}

namespace {

// A number with a default no description gives (`kept`): written unless it
// is that default; given (even empty: 0), at most `max`.
StructFields<ReplyEntry>::Writer Given(int ReplyEntry::*member, int kept, bool hex) {
    // Captured by value, since the returned function outlives this call.
    return [member, kept, hex](const ReplyEntry& value, const ReplyEntry*, XmlElement& element,
                               const char* attribute) {
        if (value.*member != kept) {
            hex ? element.Hex(attribute, static_cast<uint64_t>(value.*member))
                : element.Number(attribute, static_cast<uint64_t>(value.*member));
        }
    };
}

StructFields<ReplyEntry>::Reader GivenNumber(int ReplyEntry::*member, unsigned long long max) {
    return [member, max](const std::string& text, ReplyEntry& value, std::string& error, const char* attribute) {
        unsigned long long number = 0;
        // Empty text skips the parser and stores 0, while a number that does not parse leaves the
        // value as it was.
        if (!text.empty() && !ParsePlainNumber(text, max, number)) {
            error = "bad number '" + text + "' in '" + attribute + "'";
            return false;
        }
        value.*member = static_cast<int>(number);
        return true;
    };
}

} // namespace

const StructFields<ReplyEntry>& ReplyFields() {
    typedef ReplyEntry E;
    static const StructFields<E> fields = [] {
        StructFields<E> f(FieldReading::Plain);
        f.HexNumber("opcode", &E::opcode).Required().Always();
        // The default kNoPage is a marker and not a page, so it is left out of the description.
        f.Custom("page", Given(&E::page, kNoPage, true), GivenNumber(&E::page, 0xFF));
        f.Number("status", &E::status).HexData("data", &E::data).HexData("sense", &E::sense);
        f.Custom("command-status", Given(&E::commandStatus, -1, false), GivenNumber(&E::commandStatus, 0xFFFF));
        return f;
    }();
    return fields;
}

void WriteReplyTable(const ScsiDevice& device, XmlElement& element) {
    // Flattens the key and the reply of each table entry into one element.
    for (const auto& entry : device.Replies()) {
        ReplyEntry reply;
        reply.opcode = static_cast<uint8_t>(entry.first.first);
        reply.page = entry.first.second;
        reply.status = entry.second.status;
        reply.data = entry.second.data;
        reply.sense = entry.second.sense;
        reply.commandStatus = entry.second.commandStatus;
        ReplyFields().Write(reply, element.Add(XmlElement("reply")));
    }
}

void ScsiDevice::Describe(std::ostream& out) const {
    out << " scsi-device";
    DescribeTable(out);
}

} // namespace Sim
} // namespace Platform
