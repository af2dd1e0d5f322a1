#include "sysmod/senders.h"

#include "platform/process/process_objects.h"
#include "sysmod/command_failures.h"

#include <cstdio>

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "sysmod/command_trace.h"
#include "sysmod/commands/scsi_command.h"
#include "sysmod/logical_io.h"
#include "sysmod/node_address.h"
#include "sysmod/passthrough.h"
#include "sysmod/routing.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cstring>
#include <memory>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

const int MASK_ROUTING = 0x20;

const DWORD ATA_CDB_LENGTH = 16;
const DWORD ATA_SENSE_SIZE = 64;

// What the senders read from one node address text: its fields, its protocol
// number and the addresses the router reads.
struct ReadNodeAddress {
    std::string text;
    NodeAddressFields fields;
    WORD protocolNumber = 0;
    RouteAddresses addresses;
};

// The node address read from its text. The texts sent to last are kept read
// (a few, replaced in turn, shared by every thread), so that the commands of
// one device do not split and parse its text again: what is read depends on
// the text alone. They are kept process-wide, not per thread: a thread-local
// cache would register a destructor in every thread that sends, which
// allocates, and a thread that found no memory for it would end the process.
std::shared_ptr<const ReadNodeAddress> ReadNode(const std::string& nodeAddress) {
    constexpr std::size_t KEPT_NODES = 64;
    struct Kept {
        std::mutex lock;
        std::array<std::shared_ptr<const ReadNodeAddress>, KEPT_NODES> entries;
        std::size_t next = 0;
    };
    static Kept* const kept = Platform::MakeProcessObject<Kept>();
    {
        std::lock_guard<std::mutex> guard(kept->lock);
        for (const std::shared_ptr<const ReadNodeAddress>& entry : kept->entries) {
            if (entry && entry->text == nodeAddress) {
                return entry;
            }
        }
    }
    std::shared_ptr<ReadNodeAddress> read = std::make_shared<ReadNodeAddress>();
    read->text = nodeAddress;
    SplitNodeAddress(nodeAddress, read->fields);
    Common::ParseDecimalUInt16(read->fields[NODE_FIELD_PROTOCOL_NUMBER], read->protocolNumber);
    read->addresses = ReadRouteAddresses(read->fields[NODE_FIELD_PROTOCOL_ADDRESS],
                                         read->fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]);
    std::shared_ptr<const ReadNodeAddress> replaced; // released outside the lock
    {
        std::lock_guard<std::mutex> guard(kept->lock);
        replaced = std::move(kept->entries[kept->next]);
        kept->entries[kept->next] = read;
        kept->next = (kept->next + 1) % KEPT_NODES;
    }
    return read;
}

// The node of one sender call: read, opened read-write, closed on every way out.
class SenderNode {
public:
    explicit SenderNode(const std::string& nodeAddress)
        : read(ReadNode(nodeAddress)), fields(read->fields) {
        node = OpenNode(fields, false);
    }
    ~SenderNode() { CloseNode(node); }
    SenderNode(const SenderNode&) = delete;
    SenderNode& operator=(const SenderNode&) = delete;

    WORD ProtocolNumber() const { return read->protocolNumber; }
    const RouteAddresses& Addresses() const { return read->addresses; }
    const std::string& Address() const { return fields[NODE_FIELD_PROTOCOL_ADDRESS]; }
    const std::string& ParentAddress() const { return fields[NODE_FIELD_PARENT_PROTOCOL_ADDRESS]; }
    const std::string& DeviceType() const { return fields[NODE_FIELD_DEVICE_TYPE]; }

    const std::shared_ptr<const ReadNodeAddress> read;
    const NodeAddressFields& fields;
    NodeHandle node;
};

// "<kind> 0xNN", naming a failed command for the discovery marks.
std::string CommandText(const char* kind, unsigned code) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s 0x%02X", kind, code & 0xFFu);
    return text;
}

// "SCSI command 0xNN to <address>": the mark of a SCSI command to the node.
std::string SCSICommandText(const NodeAddressFields& fields, const TransportRequest& request) {
    return CommandText("SCSI command",
                       request.cdbLength > 0 && request.cdb != nullptr ? request.cdb[0] : 0) +
           " to " + fields[NODE_FIELD_PROTOCOL_ADDRESS];
}

// The bytes a send received: what the route left of the data length, never
// more than the request's; none when the send failed.
DWORD ReceivedLength(bool sent, DWORD routed, DWORD requested) {
    return sent ? std::min(routed, requested) : 0;
}

// Notes a SCSI or controller command sent to the node for the discovery
// marks when its outcome is one they keep; `name` makes the command's text,
// only then (a command that went well formats nothing).
template <class Name>
void NoteOutcome(const SenderNode& sender, const TransportRequest& request, bool sent, Name name) {
    if (IsNotedOutcome(sent, request.scsiStatus, request.commandStatus, request.sense,
                       request.senseLength)) {
        NoteCommandFailure(sender.fields[NODE_FIELD_DEVICE_PATH], name());
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The SCSI send on an opened node, with its trace and routing lines.
bool SendSCSIOnNode(const SenderNode& sender, TransportRequest& request) {
    Common::Log log;
    if (log.IsOn()) {
        TraceSCSIRequest(request);
    }
    WORD protocol = sender.ProtocolNumber();
    log.Printf(MASK_ROUTING, "Protocol (%s) Address: %s", ProtocolName(protocol),
               sender.Address().c_str());
    if (sender.ParentAddress() != sender.Address()) {
        log.Printf(MASK_ROUTING, "Parent Protocol Address: %s", sender.ParentAddress().c_str());
    }
    request.commandStatus = 0;
    DWORD lowLevelStatus = 0;
    DWORD dataLength = request.dataLength;
    WORD passThroughStatus = 0;
    // A processor on a plain adapter answers its first command after a
    // reset or power-on, and the first after it activated new firmware,
    // with a unit attention, an INQUIRY too: every command to it but a
    // WRITE BUFFER (its command retries it itself) is sent again, a bounded
    // number of times, so that the discovery and the read-back after a
    // flash do not lose it.
    const bool retriesAttention = protocol == 5 && sender.DeviceType() == "SEP" && request.cdb != nullptr &&
                                  request.cdbLength > 0 && request.cdb[0] != 0x3B;
    const DWORD senseRoom = request.senseLength;
    bool result = false;
    for (int attentions = 0;; ++attentions) {
        lowLevelStatus = 0;
        dataLength = request.dataLength;
        passThroughStatus = 0;
        request.senseLength = senseRoom;
        result = SendSCSIPassThrough(lowLevelStatus, sender.node, protocol, sender.Addresses(),
                                     request.direction, request.cdb, request.cdbLength, request.data,
                                     dataLength, request.timeout, request.sense, request.senseLength,
                                     request.scsiStatus, &passThroughStatus);
        // The device answered (whatever the sender made of its status).
        const bool attention =
            lowLevelStatus == 0 && request.scsiStatus == 0x02 &&
            DecodeSense(request.sense, std::min(request.senseLength, senseRoom)).key == SENSE_KEY_UNIT_ATTENTION;
        if (!retriesAttention || !attention || attentions >= UNIT_ATTENTION_RETRIES) {
            break;
        }
        log.Printf(MASK_ROUTING, "Unit Attention %d from %s: sent again", attentions + 1,
                   sender.Address().c_str());
    }
    // Command statuses 0 to 3 are answers of the target; above them the
    // controller did not carry the command out.
    if (result && passThroughStatus > 3) {
        lowLevelStatus = LOW_LEVEL_STATUS_NOT_CARRIED_OUT;
        result = false;
    }
    request.lowLevelStatus = lowLevelStatus;
    request.receivedLength = ReceivedLength(result, dataLength, request.dataLength);
    if (log.IsOn()) {
        TraceSCSIOutcome(result, request);
    }
    NoteOutcome(sender, request, result, [&] { return SCSICommandText(sender.fields, request); });
    return result;
}

// Judges an ATA PASS-THROUGH(16) answer: the device must have answered (with
// the check condition the command asks for) and the ATA status must hold no
// error. Hands the returned sense to the register buffer and decodes the
// registers.
bool FinishATAPassThrough16(ATARequest& request, bool answered, const BYTE* sense,
                            DWORD senseLength) {
    senseLength = std::min(senseLength, ATA_SENSE_SIZE);
    bool result = answered && request.scsiStatus != 0 && IsATAStatusGood(sense, senseLength);
    if (request.registerBuffer != nullptr) {
        std::memcpy(request.registerBuffer, sense,
                    std::min(request.registerBufferLength, senseLength));
    }
    DecodeATARegisters(sense, senseLength, request.returnedRegisters);
    return result;
}

bool IsDescriptorWithATAStatus(const BYTE* sense, DWORD length) {
    return length >= 22 && (sense[0] == 0x72 || sense[0] == 0x73) && sense[7] > 0 &&
           sense[8] == 0x09 && sense[9] == 0x0C;
}

bool IsFixedSense(const BYTE* sense, DWORD length) {
    return length > 0 && (sense[0] == 0x70 || sense[0] == 0x71);
}

} // namespace

void BuildControllerCommandBlock(const TransportRequest& request, BYTE* block) {
    DWORD transfer = request.transferSize != 0 ? request.transferSize : request.dataLength;
    block[0] = request.direction == DIRECTION_IN ? 0x26 : 0x27;
    block[1] = request.unitLow;
    block[2] = static_cast<BYTE>(request.parameter >> 24);
    block[3] = static_cast<BYTE>(request.parameter >> 16);
    block[4] = static_cast<BYTE>(request.parameter >> 8);
    block[5] = static_cast<BYTE>(request.parameter);
    block[6] = request.opcode;
    block[7] = static_cast<BYTE>(transfer >> 8);
    block[8] = static_cast<BYTE>(transfer);
    block[9] = request.unitHigh;
}

bool SendSCSIRequest(const std::string& nodeAddress, TransportRequest& request) {
    SenderNode sender(nodeAddress);
    return SendSCSIOnNode(sender, request);
}

void NoteCutReply(const std::string& nodeAddress, const TransportRequest& request) {
    std::shared_ptr<const ReadNodeAddress> read = ReadNode(nodeAddress);
    NoteCommandFailure(read->fields[NODE_FIELD_DEVICE_PATH],
                       SCSICommandText(read->fields, request));
}

bool SendBMICRequest(const std::string& nodeAddress, TransportRequest& request) {
    SenderNode sender(nodeAddress);
    Common::Log log;
    if (log.IsOn()) {
        TraceBMICRequest(request);
    }
    BYTE block[10];
    BuildControllerCommandBlock(request, block);
    WORD protocol = sender.ProtocolNumber();
    DWORD lowLevelStatus = 0;
    DWORD dataLength = request.dataLength;
    bool result =
        SendSCSIPassThrough(lowLevelStatus, sender.node, protocol, sender.Address(),
                            sender.Address(), "ARRAY_CONTROLLER", request.direction, block,
                            sizeof(block), request.data, dataLength, request.timeout, request.sense,
                            request.senseLength, request.scsiStatus, &request.commandStatus);
    if (protocol != 0) {
        request.commandStatus = 0;
    }
    request.lowLevelStatus = lowLevelStatus;
    request.receivedLength = ReceivedLength(result, dataLength, request.dataLength);
    if (log.IsOn()) {
        TraceBMICOutcome(result, request);
    }
    NoteOutcome(sender, request, result,
                [&] { return CommandText("controller command", request.opcode); });
    return result;
}

bool BuildATAPassThrough16CDB(const ATARequest& request, BYTE* cdb, DWORD size) {
    if (cdb == nullptr || size != ATA_CDB_LENGTH) {
        return false;
    }
    const BYTE* previous = request.previousRegisters;
    const BYTE* current = request.currentRegisters;
    BYTE protocol = 3; // non-data
    if (request.direction == DIRECTION_IN) {
        protocol = 4; // PIO data-in
    } else if (request.direction == DIRECTION_OUT || request.direction == DIRECTION_BOTH) {
        protocol = 5; // PIO data-out
    }
    std::memset(cdb, 0, ATA_CDB_LENGTH);
    cdb[0] = 0x85;
    cdb[1] = static_cast<BYTE>(protocol * 2 + 1);
    cdb[2] = request.direction == DIRECTION_IN ? 0x2E : 0x26;
    cdb[3] = previous[0];
    cdb[4] = current[0];
    // Without a count the data length gives it, in 512-byte blocks.
    cdb[5] = previous[1] != 0 ? previous[1] : static_cast<BYTE>(request.dataLength >> 17);
    cdb[6] = current[1] != 0 ? current[1] : static_cast<BYTE>(request.dataLength >> 9);
    cdb[7] = previous[2];
    cdb[8] = current[2];
    cdb[9] = previous[3];
    cdb[10] = current[3];
    cdb[11] = previous[4];
    cdb[12] = current[4];
    cdb[13] = current[5];
    cdb[14] = current[6];
    cdb[15] = 0;
    return true;
}

bool IsATAStatusGood(const BYTE* sense, DWORD length) {
    if (sense == nullptr || length == 0) {
        return false;
    }
    if (IsDescriptorWithATAStatus(sense, length)) {
        return (sense[21] & 0x01) == 0;
    }
    if (IsFixedSense(sense, length)) {
        return length > 4 && (sense[4] & 0x01) == 0;
    }
    return sense[0] == 0;
}

void DecodeATARegisters(const BYTE* sense, DWORD length, BYTE* r) {
    std::memset(r, 0, 12);
    if (sense == nullptr || length == 0) {
        return;
    }
    r[11] = sense[0];
    if (IsDescriptorWithATAStatus(sense, length)) {
        std::memcpy(r, sense + 11, 11);
    } else if (IsFixedSense(sense, length)) {
        auto at = [sense, length](DWORD i) -> BYTE { return i < length ? sense[i] : 0; };
        r[0] = at(3);  // error
        r[10] = at(4); // status
        r[9] = at(5);  // device
        r[2] = at(6);  // count bits 0-7
        if (at(7) >= 4) {
            r[7] = at(8);
            r[4] = at(9);  // LBA bits 0-7
            r[6] = at(10); // LBA bits 8-15
            r[8] = at(11); // LBA bits 16-23
        }
    }
}

bool SendATARequest(const std::string& nodeAddress, ATARequest& request) {
    SenderNode sender(nodeAddress);
    const std::string& address = sender.Address();
    BYTE cdb[ATA_CDB_LENGTH];
    BYTE sense[ATA_SENSE_SIZE] = {0};

    if (!address.empty()) {
        if (!StartsWith(address, "CISS") && !StartsWith(address, "CSMI")) {
            request.lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
            return false;
        }
        if (!BuildATAPassThrough16CDB(request, cdb, sizeof(cdb))) {
            return false;
        }
        TransportRequest scsi;
        scsi.direction = request.direction;
        scsi.timeout = request.timeout;
        scsi.cdb = cdb;
        scsi.cdbLength = static_cast<BYTE>(ATA_CDB_LENGTH);
        scsi.data = request.data;
        scsi.dataLength = request.dataLength;
        scsi.sense = sense;
        scsi.senseLength = ATA_SENSE_SIZE;
        bool sent = SendSCSIOnNode(sender, scsi);
        request.scsiStatus = scsi.scsiStatus;
        request.lowLevelStatus = scsi.lowLevelStatus;
        return FinishATAPassThrough16(request, sent, sense, scsi.senseLength);
    }

    const std::string& transport = sender.fields[NODE_FIELD_TRANSPORT_KIND];
    if (transport == "SCSI" || transport == "SCSIPT") {
        if (!BuildATAPassThrough16CDB(request, cdb, sizeof(cdb))) {
            return false;
        }
        // The SCSI pass-through reports the requested check condition as a
        // failure; the device answered when the request reached it.
        DWORD lowLevelStatus = 0;
        DWORD dataLength = request.dataLength;
        DWORD senseLength = ATA_SENSE_SIZE;
        bool sent = SendSCSIPassThrough(
            lowLevelStatus, sender.node, 5, sender.Addresses(), request.direction, cdb,
            static_cast<BYTE>(ATA_CDB_LENGTH), request.data, dataLength, request.timeout, sense,
            senseLength, request.scsiStatus, nullptr);
        request.lowLevelStatus = lowLevelStatus;
        return FinishATAPassThrough16(request, sent || lowLevelStatus == 0, sense, senseLength);
    }

    DWORD lowLevelStatus = 0;
    bool result = SendATAPassThrough(lowLevelStatus, sender.node, request.direction,
                                     request.previousRegisters, request.currentRegisters,
                                     request.data, request.dataLength, request.timeout,
                                     request.registerBuffer, request.registerBufferLength);
    request.scsiStatus = 0;
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendSMPRequest(const std::string& nodeAddress, SMPRequest& request) {
    SenderNode sender(nodeAddress);
    DWORD lowLevelStatus = 0;
    bool result =
        SendSMPPassThrough(lowLevelStatus, sender.node, sender.ProtocolNumber(), sender.Address(),
                           sender.ParentAddress(), sender.DeviceType(), request);
    request.lowLevelStatus = lowLevelStatus;
    if (!result) {
        NoteCommandFailure(sender.fields[NODE_FIELD_DEVICE_PATH],
                           CommandText("SMP function", request.function) + " to " +
                               sender.Address());
    }
    return result;
}

bool SendCSMIRequest(const std::string& nodeAddress, BYTE code) {
    SenderNode sender(nodeAddress);
    const std::string& address = sender.Address();
    std::size_t colon = address.size() > 5 ? address.find(':', 5) : std::string::npos;
    if (!StartsWith(address, "CSMI") || colon == std::string::npos) {
        return false;
    }
    CSMIAddress target;
    target.port = Common::ParseDecimalUInt8(address.substr(5, colon - 5));
    std::memset(target.sasAddress, 0, sizeof(target.sasAddress));
    Common::HexTextToBytes(address.substr(colon + 1), target.sasAddress, 8);
    MiniportRequestContext context(false);
    return SendCSMIPauseResume(context, sender.node, target, code);
}

bool SendNVMERequest(const std::string& nodeAddress, NVMERequest& request) {
    SenderNode sender(nodeAddress);
    DWORD lowLevelStatus = 0;
    bool result =
        SendNVMEPassThrough(lowLevelStatus, sender.node, request.direction, request.command,
                            request.queueId, request.data, request.dataLength, request.timeout);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendLogicalIORequest(const std::string& nodeAddress, LogicalIORequest& request) {
    SenderNode sender(nodeAddress);
    DWORD lowLevelStatus = 0;
    bool result = SendLogicalIOCommand(lowLevelStatus, sender.node, sender.ProtocolNumber(),
                                       sender.Address(), sender.ParentAddress(), request.writeFlag,
                                       request.lba, request.data, request.dataLength);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendRescanBusRequest(const std::string& nodeAddress) {
    SenderNode sender(nodeAddress);
    return SendRescanBus(sender.node);
}

bool IsSISExpanderNode(const std::string& nodeAddress) {
    NodeAddressFields fields;
    SplitNodeAddress(nodeAddress, fields);
    WORD protocol = 0;
    Common::ParseDecimalUInt16(fields[NODE_FIELD_PROTOCOL_NUMBER], protocol);
    return protocol == 2 && fields[NODE_FIELD_DEVICE_TYPE] == "EXPANDER";
}

} // namespace SysMod
} // namespace Interface
