/*
 * Carries one SCSI command or SMP request to a device over the driver interface that a protocol
 * number selects. Text addresses are first parsed into binary form; a switch on the number then
 * hands command, buffers and address to the matching pass-through call and passes its status back.
 * A SIS device that does not sit at its parent's own address is reached indirectly: its command is
 * packed into a CSMI buffer, which a controller command carries to the parent. SMP requests take
 * the same wrapped path with another buffer layout. No state is kept between calls, and nothing is
 * sent for a node that is not open.
 */
#include "sysmod/routing.h"
#include "sysmod/request_bytes.h"

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "sysmod/passthrough.h"
#include "sysmod/scsi_status.h"
#include "sysmod/sis_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Interface {
namespace SysMod {

using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;

namespace {

const int MASK_ROUTING = 0x20;
const int MASK_PAYLOAD = 0x2000;

const DWORD MAX_CDB_LENGTH = 16;

// Compares the first four characters, so "SCSI:0:1:2" has the form "SCSI". A text shorter than
// four characters, even an empty one, compares unequal and does not throw.
bool FormIs(const std::string& text, const char* form) {
    return text.compare(0, 4, form) == 0;
}

// The value of an address: the text from position 5.
std::string AddressValue(const std::string& text) {
    // Skips the four letters of the form and one separator, whose character is not checked:
    // "SCSI:0:1:2" gives "0:1:2". The size test keeps substr from throwing on a short text, which
    // gives an empty value instead.
    return text.size() > 5 ? text.substr(5) : std::string();
}

// --- Controller commands to a SIS adapter's own controller (opcode 0x68) ----

const BYTE WRAP_OPCODE = 0x68;
const BYTE WRAP_COMMAND_LENGTH = 16;
const DWORD WRAP_TIMEOUT = 60;

// CSMI SSP pass-through buffer as the controller takes it.
const DWORD SSP_HEADER_LENGTH = 28;
// The three parts follow each other: 28 header bytes and 72 parameter bytes put the status at
// offset 100, and its 268 bytes put the data at 368. Change one length and the offsets below must
// move with it.
const DWORD SSP_PARAMETERS_LENGTH = 72;
const DWORD SSP_STATUS_LENGTH = 268;
const DWORD SSP_LUN = 40;
const DWORD SSP_CDB_LENGTH = 48;
const DWORD SSP_CDB = 52;
const DWORD SSP_FLAGS = 68;
const DWORD SSP_DATA_LENGTH = 96;
const DWORD SSP_CONNECTION_STATUS = 100;
const DWORD SSP_STATUS = 101;
const DWORD SSP_DATA_PRESENT = 104;
const DWORD SSP_SCSI_STATUS = 105;
// Two bytes, most significant first, unlike the little-endian numbers elsewhere in this buffer.
const DWORD SSP_RESPONSE_LENGTH = 106;
const DWORD SSP_RESPONSE = 108;
const DWORD SSP_RESPONSE_SIZE = 256;
const DWORD SSP_DATA = 368;
// Four bytes more than the data offset, so a buffer of this size plus the data length reaches four
// bytes past the end of the data.
const DWORD SSP_FIXED_SIZE = 372;
const BYTE SSP_SENSE_DATA_PRESENT = 2;

// CSMI SMP pass-through buffer.
const DWORD SMP_SIZE = 2092;
// The bytes after the 28-byte header: 2092 - 28 = 2064.
const DWORD SMP_LENGTH = 2064;
const DWORD SMP_PHY = 28;
const DWORD SMP_PORT = 29;
const DWORD SMP_DESTINATION = 32;
const DWORD SMP_REQUEST_LENGTH = 40;
const DWORD SMP_FRAME_TYPE = 44;
const DWORD SMP_FUNCTION = 45;
const DWORD SMP_REQUEST_BYTE2 = 46;
const DWORD SMP_REQUEST_BYTE3 = 47;
const DWORD SMP_REQUEST = 48;
const DWORD SMP_RETURN_CODE = 20; // CSMI header ReturnCode
const DWORD SMP_REPLY_FRAME_TYPE = 1072;
const DWORD SMP_REPLY_FUNCTION = 1073;
const DWORD SMP_REPLY_RESULT = 1074;
const DWORD SMP_REPLY_BYTE3 = 1075;
const DWORD SMP_RESPONSE = 1076;
// Limits request and response alike. A full request ends at 48 + 1016 = 1064, before the reply
// fields at 1072, and a full response ends at 1076 + 1016 = 2092, exactly the buffer size.
const DWORD SMP_MAX_BYTES = 1016;

const DWORD WRAP_SENSE_SIZE = 32;

// Flags of the wrapped SSP request.
DWORD WrappedFlags(DWORD direction) {
    // In and out are separate bits, so both together give 1 + 2 = 3. A command without data has a
    // bit of its own, 4, and is thereby distinct from an unknown direction, which gives 0.
    switch (direction) {
    case DIRECTION_IN:
        return 1;
    case DIRECTION_OUT:
        return 2;
    case DIRECTION_BOTH:
        return 3;
    case DIRECTION_NONE:
        return 4;
    default:
        return 0;
    }
}

// The controller command that carries a CSMI buffer: 0x27, unit 0, parameter
// (the CSMI control code), opcode 0x68, transfer length = the buffer.
void BuildWrapCommand(BYTE* command, BYTE csmiCode, WORD totalLength) {
    // Clearing all 16 bytes first leaves the ones not set below at zero; the caller's array must
    // be that long.
    std::memset(command, 0, WRAP_COMMAND_LENGTH);
    command[0] = 0x27;
    command[5] = csmiCode;
    command[6] = WRAP_OPCODE;
    // The transfer length goes in most significant byte first. For 512 data bytes the buffer is
    // 884 bytes long, 0x0374, so byte 7 becomes 0x03 and byte 8 becomes 0x74.
    command[7] = static_cast<BYTE>(totalLength >> 8);
    command[8] = static_cast<BYTE>(totalLength);
}

// Logs an SSP buffer field by field, before and after the call. The buffer must hold at least the
// fixed part of 372 bytes, because the fields are read at their offsets without a check and the
// room for data is found by subtracting 368 from the size.
void DumpWrappedRequest(const char* title, const std::vector<BYTE>& buffer) {
    Common::Log log;
    // Leaves before any hex text is built when logging is off.
    if (!log.IsOn()) {
        return;
    }
    const BYTE* b = buffer.data();
    const int total = static_cast<int>(buffer.size());
    auto dword = [b](DWORD offset) { return GetDword(b + offset); };
    log.Printf(MASK_PAYLOAD, "%s Total Length: %d", title, total);
    log.Printf(MASK_PAYLOAD, "CSMI Header. Length: %d", static_cast<int>(SSP_HEADER_LENGTH));
    log.Printf(MASK_PAYLOAD, "   HeaderLength: 0x%08X (%d)", dword(0), static_cast<int>(dword(0)));
    log.Printf(MASK_PAYLOAD, "   Signature   : %s", Common::BoundedTextToString(b + 4, 8).c_str());
    log.Printf(MASK_PAYLOAD, "   Timeout     : 0x%08X (%d)", dword(12),
               static_cast<int>(dword(12)));
    log.Printf(MASK_PAYLOAD, "   ReturnCode  : 0x%08X (%d)", dword(20),
               static_cast<int>(dword(20)));
    log.Printf(MASK_PAYLOAD, "   Length      : 0x%08X (%d)", dword(24),
               static_cast<int>(dword(24)));
    log.Printf(MASK_PAYLOAD, "CSMI SSP Passthrough Parameters. Length: %d",
               static_cast<int>(SSP_PARAMETERS_LENGTH));
    log.Printf(MASK_PAYLOAD, "   LUN Address : %s",
               Common::BytesToHexString(b + SSP_LUN, 8, " ").c_str());
    BYTE cdbLength = b[SSP_CDB_LENGTH];
    log.Printf(MASK_PAYLOAD, "   CDB Length  : 0x%02X (%d)", cdbLength, cdbLength);
    // The length byte comes from the buffer, which may hold a driver's reply by now, so it is
    // capped at the 16 bytes of the CDB field.
    log.Printf(
        MASK_PAYLOAD, "   CDB         : %s",
        Common::BytesToHexString(b + SSP_CDB, std::min<DWORD>(cdbLength, MAX_CDB_LENGTH), " ")
            .c_str());
    DWORD dataLength = dword(SSP_DATA_LENGTH);
    log.Printf(MASK_PAYLOAD, "   Data Length : 0x%08X (%d)", dataLength,
               static_cast<int>(dataLength));
    if (dataLength != 0) {
        log.Printf(MASK_PAYLOAD, "   Data Buffer:");
        // The length field is not relied on here either: the dump stops at the end of the buffer
        // even if the reply carries a larger number.
        DWORD available = static_cast<DWORD>(buffer.size()) - SSP_DATA;
        log.HexDump(MASK_PAYLOAD, b + SSP_DATA,
                    static_cast<int32_t>(std::min(dataLength, available)));
    }
    log.Printf(MASK_PAYLOAD, "CSMI SSP Passthrough Status. Length: %d",
               static_cast<int>(SSP_STATUS_LENGTH));
    log.Printf(MASK_PAYLOAD, "   ConnectionStatus: 0x%02X (%d)", b[SSP_CONNECTION_STATUS],
               b[SSP_CONNECTION_STATUS]);
    log.Printf(MASK_PAYLOAD, "   SSP Status  : 0x%02X (%d)", b[SSP_STATUS], b[SSP_STATUS]);
    log.Printf(MASK_PAYLOAD, "   Data Present: 0x%02X (%d)", b[SSP_DATA_PRESENT],
               b[SSP_DATA_PRESENT]);
    // Combines the two big-endian bytes: 0x00 and 0x12 give 18. The value can go up to 65535,
    // hence the cap at the 256-byte response field when the bytes are printed.
    int senseLength = (b[SSP_RESPONSE_LENGTH] << 8) | b[SSP_RESPONSE_LENGTH + 1];
    log.Printf(MASK_PAYLOAD, "   Sense Length: 0x%02X 0x%02X (%d)", b[SSP_RESPONSE_LENGTH],
               b[SSP_RESPONSE_LENGTH + 1], senseLength);
    if (senseLength != 0) {
        log.Printf(MASK_PAYLOAD, "   Sense Data  : %s",
                   Common::BytesToHexString(b + SSP_RESPONSE,
                                            std::min<DWORD>(senseLength, SSP_RESPONSE_SIZE), " ")
                       .c_str());
    }
}

// A SCSI command to a device behind a SIS adapter's own controller: wrapped in
// a CSMI SSP pass-through buffer that a controller command (opcode 0x68,
// parameter 24) carries to the controller at the parent's address.
bool SendWrappedSSP(DWORD& lowLevelStatus, const NodeHandle& node, const BYTE* lunAddress, BYTE bus,
                    BYTE target, BYTE lun, DWORD direction, const BYTE* cdb, BYTE cdbLength,
                    void* data, DWORD dataLength, BYTE* sense, DWORD senseLength,
                    BYTE& scsiStatus) {
    // The command's transfer length is 16 bits wide; a larger buffer cannot
    // be described to the controller.
    bool carriesData = (SendsData(direction) || ReceivesData(direction)) && dataLength != 0;
    // The largest data length that passes is 65535 - 372 = 65163. Testing before the addition
    // means that the total below cannot wrap and still fits the WORD given to BuildWrapCommand.
    // The length is tested for every direction, since it counts towards the buffer size even when
    // no data is carried.
    if (cdbLength > MAX_CDB_LENGTH || (cdbLength != 0 && cdb == nullptr) ||
        (carriesData && data == nullptr) || dataLength > 0xFFFFu - SSP_FIXED_SIZE) {
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    const DWORD total = dataLength + SSP_FIXED_SIZE;
    // Zero filling matters beyond tidiness: the signature at offset 4 and the return code at
    // offset 20 are not written below and go out as zeros.
    std::vector<BYTE> buffer(total, 0);
    BYTE* b = buffer.data();
    PutDword(b + 0, SSP_HEADER_LENGTH);
    PutDword(b + 12, WRAP_TIMEOUT);
    PutDword(b + 16, Platform::CC_CSMI_SAS_SSP_PASSTHRU);
    // Counts what follows the header, so a command without data gives 372 - 28 = 344.
    PutDword(b + 24, total - SSP_HEADER_LENGTH);
    std::memcpy(b + SSP_LUN, lunAddress, 8);
    b[SSP_CDB_LENGTH] = cdbLength;
    if (cdbLength != 0) {
        std::memcpy(b + SSP_CDB, cdb, cdbLength);
    }
    PutDword(b + SSP_FLAGS, WrappedFlags(direction));
    PutDword(b + SSP_DATA_LENGTH, dataLength);
    // For a command that just reads, the data area goes out as zeros and the caller's buffer is
    // left alone until the reply is copied.
    if (SendsData(direction) && carriesData) {
        std::memcpy(b + SSP_DATA, data, dataLength);
    }

    BYTE command[WRAP_COMMAND_LENGTH];
    BuildWrapCommand(command, static_cast<BYTE>(Platform::CC_CSMI_SAS_SSP_PASSTHRU),
                     static_cast<WORD>(total));
    DumpWrappedRequest("BMIC 0x68 Payload (before ioctl).", buffer);

    // Sense data of the outer controller command stays in this local array. The caller's sense
    // buffer is filled from the wrapped reply further down.
    BYTE wrapSense[WRAP_SENSE_SIZE] = {0};
    DWORD wrapSenseLength = 0;
    DWORD transferred = 0;
    BYTE srbStatus = 0;
    BYTE controllerStatus = 0;
    // The outer command moves data both ways whatever the inner direction is: the controller takes
    // the request from this buffer and returns its reply in the same one.
    bool sent = SendSISSRBPassThrough(
        lowLevelStatus, node, bus, target, lun, WRAP_COMMAND_LENGTH, command, transferred, b, total,
        DIRECTION_BOTH, wrapSenseLength, wrapSense, WRAP_SENSE_SIZE, controllerStatus, srbStatus);
    // Set before the result is tested, so the caller also gets the controller's status when the
    // call fails.
    scsiStatus = controllerStatus;
    Common::Log().Printf(MASK_PAYLOAD, "SrbStatus: 0x%02X", srbStatus);
    DumpWrappedRequest("BMIC 0x68 Payload (after ioctl).", buffer);
    if (!sent) {
        return false;
    }
    // Only what the adapter handed back is read.
    DWORD received = std::min(transferred, total);
    // This field was zero when sent, so a reply that leaves it untouched does not count as a
    // refusal.
    if (GetDword(b + 20) != 0) {
        // The controller took the command but refused the wrapped request.
        lowLevelStatus = LOW_LEVEL_STATUS_DRIVER_REFUSED;
        return false;
    }
    // Two statuses are in play. A non-zero one from the controller stands, because the wrapped
    // command then has no answer to report; otherwise the device's status replaces it, provided
    // that the reply reaches offset 105.
    if (controllerStatus == 0 && received > SSP_SCSI_STATUS) {
        // The device's own answer, when the controller carried the command.
        scsiStatus = b[SSP_SCSI_STATUS];
    }
    // Copies the part of the data area that came back. With 512 bytes asked and 468 transferred,
    // 468 - 368 = 100 bytes are copied and the rest of the caller's buffer keeps its content. On a
    // full reply the four extra bytes at the end are cut off by dataLength.
    if (ReceivesData(direction) && carriesData && received > SSP_DATA) {
        std::memcpy(data, b + SSP_DATA, std::min(dataLength, received - SSP_DATA));
    }
    if (received > SSP_RESPONSE && b[SSP_DATA_PRESENT] == SSP_SENSE_DATA_PRESENT &&
        sense != nullptr && senseLength != 0) {
        DWORD responseLength =
            static_cast<DWORD>((b[SSP_RESPONSE_LENGTH] << 8) | b[SSP_RESPONSE_LENGTH + 1]);
        // The smallest of four limits: the caller's buffer, the length the device reported, the
        // 256-byte field and the bytes received. A reported length of 18 with a 32-byte sense
        // buffer copies 18 bytes.
        DWORD count =
            std::min({senseLength, responseLength, SSP_RESPONSE_SIZE, received - SSP_RESPONSE});
        std::memcpy(sense, b + SSP_RESPONSE, count);
    }
    // True means that the controller carried the command; the device may still have answered with
    // an error, which the caller finds in scsiStatus.
    return true;
}

} // namespace

// The numbers are those that SendSCSIPassThrough switches on, so a new route needs an entry in
// both places. The result points to a string literal and must not be freed.
const char* ProtocolName(WORD protocolNumber) {
    switch (protocolNumber) {
    case 0:
        return "CISS";
    case 1:
        return "CISS_PQI";
    case 2:
        return "SIS";
    case 3:
        return "CSMI";
    case 4:
        return "CSMI_PQI";
    case 5:
        return "SCSI";
    default:
        return "Unknown";
    }
}

// Parts that are missing leave their outputs unchanged, so callers must preset them. "SCSI:1:4:0"
// gives bus 1, target 4, LUN 0, while "SCSI:1:4" sets the bus alone, because the target is read
// only once a second colon is found. The form itself is not checked here.
void SplitSCSIAddress(const std::string& address, BYTE& bus, BYTE& target, BYTE& lun) {
    std::string text = AddressValue(address);
    std::size_t first = text.find(':');
    if (first == std::string::npos) {
        return;
    }
    bus = Common::ParseDecimalUInt8(text.substr(0, first));
    std::string rest = text.substr(first + 1);
    std::size_t second = rest.find(':');
    if (second == std::string::npos) {
        return;
    }
    target = Common::ParseDecimalUInt8(rest.substr(0, second));
    lun = Common::ParseDecimalUInt8(rest.substr(second + 1));
}

// The first four letters decide how the value is read and which flag is set; the routes test these
// flags before they use the bytes. A text of another form sets none of them.
ProtocolAddress ReadProtocolAddress(const std::string& text) {
    ProtocolAddress address;
    std::string value = AddressValue(text);
    if (FormIs(text, "CISS")) {
        Common::HexTextToBytes(value, address.lunAddress, 8);
        address.hasLunAddress = true;
    } else if (FormIs(text, "BMIC")) {
        // The number goes into the first two bytes, low byte first: 300 is 0x012C and gives 0x2C,
        // 0x01. Byte 3 becomes 0x40, whose low six bits are zero, so it does not by itself send a
        // SIS command down the wrapped path.
        WORD number = 0;
        Common::ParseDecimalUInt16(value, number);
        address.lunAddress[0] = static_cast<BYTE>(number);
        address.lunAddress[1] = static_cast<BYTE>(number >> 8);
        address.lunAddress[3] = 0x40;
        address.hasLunAddress = true;
    } else if (FormIs(text, "SCSI")) {
        SplitSCSIAddress(text, address.bus, address.target, address.lun);
        address.hasScsiAddress = true;
    } else if (FormIs(text, "CSMI")) {
        std::size_t colon = value.find(':');
        // Both parts are needed: without a colon, or with nothing before it, the flag stays unset
        // and the CSMI route refuses the address.
        if (colon != std::string::npos && colon > 0) {
            address.port = Common::ParseDecimalUInt8(value.substr(0, colon));
            Common::HexTextToBytes(value.substr(colon + 1), address.sasAddress, 8);
            address.hasCsmiAddress = true;
        }
    }
    return address;
}

bool SendSCSIPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, WORD protocolNumber,
                         const std::string& protocolAddress,
                         const std::string& parentProtocolAddress, const std::string& deviceType,
                         DWORD direction, const BYTE* cdb, BYTE cdbLength, void* data,
                         DWORD& dataLength, DWORD timeout, BYTE* sense, DWORD& senseLength,
                         BYTE& scsiStatus, WORD* commandStatus) {
    (void)deviceType;
    // Tested here as well as in the overload called below, so that no address is parsed for a node
    // that is not open.
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    return SendSCSIPassThrough(lowLevelStatus, node, protocolNumber,
                               ReadRouteAddresses(protocolAddress, parentProtocolAddress),
                               direction, cdb, cdbLength, data, dataLength, timeout, sense,
                               senseLength, scsiStatus, commandStatus);
}

// Does the text parsing once; a caller with several commands for one device can keep the result
// and use the overload that takes it. A parent of another form than "SCSI" is ignored and its
// three numbers keep their initial values.
RouteAddresses ReadRouteAddresses(const std::string& protocolAddress,
                                  const std::string& parentProtocolAddress) {
    RouteAddresses addresses;
    addresses.own = ReadProtocolAddress(protocolAddress);
    if (FormIs(parentProtocolAddress, "SCSI")) {
        SplitSCSIAddress(parentProtocolAddress, addresses.parentBus, addresses.parentTarget,
                         addresses.parentLun);
    }
    return addresses;
}

// Picks the route by protocol number. The caller's timeout is passed on by route 5 alone, and
// commandStatus is written by routes 0 and 1 alone. A missing address that a route insists on, or
// an unknown number, is refused before anything is sent.
bool SendSCSIPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, WORD protocolNumber,
                         const RouteAddresses& addresses, DWORD direction, const BYTE* cdb,
                         BYTE cdbLength, void* data, DWORD& dataLength, DWORD timeout, BYTE* sense,
                         DWORD& senseLength, BYTE& scsiStatus, WORD* commandStatus) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    const ProtocolAddress& own = addresses.own;
    const BYTE parentBus = addresses.parentBus;
    const BYTE parentTarget = addresses.parentTarget;
    const BYTE parentLun = addresses.parentLun;

    switch (protocolNumber) {
    case 0:
    case 1: {
        if (!own.hasLunAddress) {
            lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
            return false;
        }
        MiniportRequestContext context(true);
        WORD status = 0;
        // Starts at the full length, so the caller's length changes only if fewer bytes are
        // reported. With 4096 bytes asked and an underrun of 4000, 96 bytes were moved and
        // dataLength becomes 96.
        DWORD received = dataLength;
        bool result =
            SendCISSPassThrough(context, node, own.lunAddress, direction, cdb, cdbLength, data,
                                dataLength, sense, senseLength, scsiStatus, status, &received);
        // A failed call reports 0, so this value means something only together with a true result.
        if (commandStatus != nullptr) {
            *commandStatus = result ? status : 0;
        }
        // The data length comes back as the bytes the controller moved.
        if (result && received < dataLength) {
            dataLength = received;
        }
        lowLevelStatus = context.GetLastStatus();
        return result;
    }
    case 2: {
        DWORD transferred = 0;
        DWORD returnedSense = 0;
        BYTE srbStatus = 0;
        // Decides whether the device is the one at the parent's address. Byte 7 is compared
        // without its top two bits: 0x41 matches parent bus 1. With byte 6 equal to the parent
        // target and the low six bits of byte 3 zero, the command goes out unwrapped; one mismatch
        // sends it through SendWrappedSSP. Without a LUN address the parent's address is used
        // directly.
        bool direct = !(own.hasLunAddress && ((own.lunAddress[3] & 0x3F) != 0 ||
                                              (own.lunAddress[7] & 0x3F) != parentBus ||
                                              own.lunAddress[6] != parentTarget));
        // A SCSI address of the device's own takes precedence over the comparison above. On this
        // whole route the moved byte counts stay in locals, so dataLength comes back as it was
        // passed in, unlike on the other routes.
        if (own.hasScsiAddress) {
            return SendSISSRBPassThrough(lowLevelStatus, node, own.bus, own.target, own.lun,
                                         cdbLength, cdb, transferred, data, dataLength, direction,
                                         returnedSense, sense, senseLength, scsiStatus, srbStatus);
        }
        if (direct) {
            return SendSISSRBPassThrough(lowLevelStatus, node, parentBus, parentTarget, parentLun,
                                         cdbLength, cdb, transferred, data, dataLength, direction,
                                         returnedSense, sense, senseLength, scsiStatus, srbStatus);
        }
        return SendWrappedSSP(lowLevelStatus, node, own.lunAddress, parentBus, parentTarget,
                              parentLun, direction, cdb, cdbLength, data, dataLength, sense,
                              senseLength, scsiStatus);
    }
    case 3: {
        if (!own.hasCsmiAddress) {
            Common::Log().Printf(MASK_ROUTING, "Invalid or empty CSMI address.");
            lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
            return false;
        }
        MiniportRequestContext context(false);
        CSMIAddress address;
        address.port = own.port;
        std::memcpy(address.sasAddress, own.sasAddress, 8);
        bool result = SendCSMISSPPassThrough(context, node, direction, address, cdb, cdbLength,
                                             data, dataLength, sense, senseLength, scsiStatus);
        lowLevelStatus = context.GetLastStatus();
        return result;
    }
    // Here the eight LUN address bytes serve as the SAS address and the port is fixed at 0, so the
    // address text has the "CISS" form and not the "CSMI" form of route 3.
    case 4: {
        MiniportRequestContext context(false);
        CSMIAddress address;
        address.port = 0;
        std::memcpy(address.sasAddress, own.lunAddress, 8);
        bool result = SendCSMISSPPassThrough(context, node, direction, address, cdb, cdbLength,
                                             data, dataLength, sense, senseLength, scsiStatus);
        lowLevelStatus = context.GetLastStatus();
        return result;
    }
    case 5: {
        // Without a SCSI address the command goes to 0:0:0 instead of being refused.
        BYTE bus = 0;
        BYTE target = 0;
        BYTE lun = 0;
        if (own.hasScsiAddress) {
            bus = own.bus;
            target = own.target;
            lun = own.lun;
        }
        return SendSCSIPassThroughDirect(node, bus, target, lun, direction, cdb, cdbLength, data,
                                         dataLength, timeout, sense, senseLength, scsiStatus,
                                         lowLevelStatus);
    }
    default:
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
}

// Sends one SMP request through the controller and writes the reply into the same SMPRequest.
// Protocol 2 is the one route accepted; the others are refused, as is a request of more than 1016
// bytes.
bool SendSMPPassThrough(DWORD& lowLevelStatus, const NodeHandle& node, WORD protocolNumber,
                        const std::string& protocolAddress,
                        const std::string& parentProtocolAddress, const std::string& deviceType,
                        SMPRequest& request) {
    if (!IsNodeOpen(node)) {
        lowLevelStatus = node.errorCode;
        return false;
    }
    if (protocolNumber != 2 || request.requestLength > SMP_MAX_BYTES ||
        (request.requestLength != 0 && request.request == nullptr)) {
        lowLevelStatus = LOW_LEVEL_STATUS_REQUEST_REFUSED;
        return false;
    }
    BYTE bus = 0;
    // SplitSCSIAddress leaves this value in place when the address names no target, so an
    // incomplete address does not turn into target 0.
    BYTE target = 0xFF;
    BYTE lun = 0;
    // The command must go to the controller itself: for a controller that is its own address, for
    // another device that of its parent.
    SplitSCSIAddress(deviceType == "ARRAY_CONTROLLER" ? protocolAddress : parentProtocolAddress,
                     bus, target, lun);

    std::vector<BYTE> buffer(SMP_SIZE, 0);
    BYTE* b = buffer.data();
    PutDword(b + 0, SSP_HEADER_LENGTH);
    PutDword(b + 12, WRAP_TIMEOUT);
    PutDword(b + 16, Platform::CC_CSMI_SAS_SMP_PASSTHRU);
    PutDword(b + 24, SMP_LENGTH);
    b[SMP_PHY] = request.phyIdentifier;
    b[SMP_PORT] = request.portIdentifier;
    std::memcpy(b + SMP_DESTINATION, request.sasAddress, 8);
    PutDword(b + SMP_REQUEST_LENGTH, request.requestLength);
    b[SMP_FRAME_TYPE] = request.frameType;
    b[SMP_FUNCTION] = request.function;
    b[SMP_REQUEST_BYTE2] = request.requestByte2;
    b[SMP_REQUEST_BYTE3] = request.requestByte3;
    if (request.requestLength != 0) {
        std::memcpy(b + SMP_REQUEST, request.request, request.requestLength);
    }

    Common::Log log;
    log.Printf(MASK_PAYLOAD, "CSMI Payload. Total Length: %d", static_cast<int>(SMP_SIZE));
    if (log.IsOn()) {
        log.HexDump(MASK_PAYLOAD, b, static_cast<int32_t>(SMP_SIZE));
    }

    BYTE command[WRAP_COMMAND_LENGTH];
    // The buffer size is fixed, so the transfer length is too: 2092 is 0x082C, sent as 0x08 and
    // 0x2C.
    BuildWrapCommand(command, static_cast<BYTE>(Platform::CC_CSMI_SAS_SMP_PASSTHRU),
                     static_cast<WORD>(SMP_SIZE));
    BYTE wrapSense[WRAP_SENSE_SIZE] = {0};
    DWORD wrapSenseLength = 0;
    DWORD transferred = 0;
    BYTE scsiStatus = 0;
    BYTE srbStatus = 0;
    bool sent =
        SendSISSRBPassThrough(lowLevelStatus, node, bus, target, lun, WRAP_COMMAND_LENGTH, command,
                              transferred, b, SMP_SIZE, DIRECTION_BOTH, wrapSenseLength, wrapSense,
                              WRAP_SENSE_SIZE, scsiStatus, srbStatus);
    if (sent) {
        DWORD received = std::min(transferred, SMP_SIZE);
        // The controller answers a request it could not deliver (no such
        // expander) with a status other than GOOD and a CSMI return code
        // other than 0: nothing was answered, so it must not read as success.
        if (scsiStatus != 0 ||
            (received >= SMP_RETURN_CODE + 4 && GetDword(b + SMP_RETURN_CODE) != 0)) {
            lowLevelStatus = LOW_LEVEL_STATUS_DRIVER_REFUSED;
            return false;
        }
        // Needs all four bytes up to offset 1075. Frame type and function overwrite the values
        // that were sent, so a caller who reuses the structure must set them again; after a
        // shorter reply they keep the sent values.
        if (received > SMP_REPLY_BYTE3) {
            request.frameType = b[SMP_REPLY_FRAME_TYPE];
            request.function = b[SMP_REPLY_FUNCTION];
            request.functionResult = b[SMP_REPLY_RESULT];
            request.responseByte3 = b[SMP_REPLY_BYTE3];
        }
        // With 1100 bytes received, 1100 - 1076 = 24 bytes are copied at most. The count is not
        // reported, and the rest of the response buffer is left as it was.
        if (request.response != nullptr && received > SMP_RESPONSE) {
            std::memcpy(request.response, b + SMP_RESPONSE,
                        std::min({request.responseLength, SMP_MAX_BYTES, received - SMP_RESPONSE}));
        }
    }
    return sent;
}

} // namespace SysMod
} // namespace Interface
