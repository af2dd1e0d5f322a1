/*
 * Answers the SCSI commands sent to a simulated storage array controller. A command block is first
 * decoded into a controller command; one that does not decode is tried as a report request and
 * then handed to the base SCSI device. A controller command is logged, may be answered by a
 * scripted fault, and otherwise goes to the handler set for its direction and opcode, or to a
 * built-in command when there is none. Setup calls fill the maps of handlers, drives, targets and
 * expanders that these paths look up, and the description prints much of the same state.
 */
#include "platform/sim/adapters/array_controller.h"

#include "platform/sim/description/xml_element.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/csmi_layouts.h"
#include "platform/sim/controller/maintenance.h"
#include "platform/sim/adapters/csmi_buffers.h"
#include "platform/sim/request_log.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

namespace {

ScsiReply InvalidParameterList() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x26, 0x00);
}

ScsiReply UnknownDestination() {
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x25, 0x00);
}

} // namespace

bool DecodeControllerCommand(const ScsiCommand& command, ControllerCommand& out) {
    const Bytes& cdb = command.cdb;
    // The length test comes first: the reads below reach byte 9, and LogicalTransfer relies on
    // these ten bytes without testing again.
    if (cdb.size() < 10 || (cdb[0] != CONTROLLER_SENSE && cdb[0] != CONTROLLER_WRITE)) {
        return false;
    }
    out.write = cdb[0] == CONTROLLER_WRITE;
    // The unit's two halves lie apart: byte 1 = 0x34 and byte 9 = 0x12 give unit 0x1234.
    out.unit = static_cast<uint16_t>(cdb[1] | (cdb[9] << 8));
    out.parameter = GetBE32(&cdb[2]);
    out.opcode = cdb[6];
    out.transferLength = GetBE16(&cdb[7]);
    out.cdb = cdb;
    out.direction = command.direction;
    out.dataOut = command.dataOut;
    out.dataInLength = command.dataInLength;
    return true;
}

ArrayController::ArrayController() {
    ScsiIdentity identity;
    identity.peripheralType = 0x0C; // storage array controller
    SetIdentity(identity);
    // Installs a sense handler at once, so IDENTIFY CONTROLLER answers 512 zero bytes until a
    // caller sets other data.
    SetIdentifyController(Bytes(512, 0));
}

void ArrayController::SetHandler(bool write, uint8_t opcode, ControllerCommandHandler handler) {
    handlers_[std::make_pair(write, opcode)] = std::move(handler);
    // Fixed data kept for this sense opcode no longer matches what is answered, so it must leave
    // the description. A write handler leaves it alone, because the same opcode number may also be
    // a sense command.
    if (!write) {
        senseData_.erase(opcode);
    }
}

// The current handler is copied into the new one, so wrapping twice nests: the first `after` sees
// the reply before the second. A later SetHandler or SetSenseData for the same key drops the whole
// chain.
void ArrayController::WrapHandler(bool write, uint8_t opcode, std::function<void(ScsiReply&)> after) {
    const auto key = std::make_pair(write, opcode);
    auto found = handlers_.find(key);
    ControllerCommandHandler inner;
    if (found != handlers_.end()) {
        inner = found->second;
    } else {
        // Goes to BuiltIn directly; going through Respond would find this wrapper again and
        // recurse.
        inner = [this](const ControllerCommand& command) { return BuiltIn(command); };
    }
    handlers_[key] = [inner, after](const ControllerCommand& command) {
        ScsiReply reply = inner(command);
        after(reply);
        return reply;
    };
}

// The opcode goes into the key in decimal: 0x11 gives "sense-17".
std::string SensePartKey(uint8_t opcode) {
    return "sense-" + std::to_string(opcode);
}

// parts_ and partKeys_ run in parallel, so every change must touch the same index in both. An
// empty key skips the search: such parts are appended each time, and RemovePart cannot find them.
void ArrayController::AddPart(const std::string& key, std::shared_ptr<ControllerPart> part) {
    for (size_t i = 0; !key.empty() && i < partKeys_.size(); ++i) {
        if (partKeys_[i] == key) {
            parts_[i] = std::move(part);
            return;
        }
    }
    parts_.push_back(std::move(part));
    partKeys_.push_back(key);
}

void ArrayController::RemovePart(const std::string& key) {
    for (size_t i = 0; !key.empty() && i < partKeys_.size(); ++i) {
        if (partKeys_[i] == key) {
            parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i));
            partKeys_.erase(partKeys_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void ArrayController::SetSenseData(uint8_t opcode, const Bytes& data) {
    // The fixed data takes over the opcode, so a part registered under its key must not go on
    // describing the earlier replies.
    RemovePart(SensePartKey(opcode));
    handlers_[std::make_pair(false, opcode)] = [data](const ControllerCommand&) {
        ScsiReply reply;
        reply.data = data;
        return reply;
    };
    senseData_[opcode] = data;
}

std::shared_ptr<MaintenanceOperation> ArrayController::EnableMaintenance(uint16_t maxDrives) {
    maintenance_ = std::make_shared<MaintenanceOperation>(maxDrives);
    // The handlers hold weak references, leaving maintenance_ and the callers as owners. If the
    // state is gone, the command answers ILLEGAL REQUEST 0x20, as an opcode without a handler
    // does.
    std::weak_ptr<MaintenanceOperation> weak = maintenance_;
    SetHandler(false, CONTROLLER_SENSE_MAINTENANCE, [weak](const ControllerCommand& command) {
        auto held = weak.lock();
        return held ? held->Sense(command) : CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00);
    });
    SetHandler(true, CONTROLLER_SET_MAINTENANCE, [weak](const ControllerCommand& command) {
        auto held = weak.lock();
        return held ? held->Store(command) : CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00);
    });
    return maintenance_;
}

void ArrayController::AddLogicalDrive(uint16_t number, std::shared_ptr<LogicalDrive> drive) {
    logicalDrives_[number] = std::move(drive);
}

std::shared_ptr<LogicalDrive> ArrayController::LogicalDriveAt(uint16_t number) const {
    auto found = logicalDrives_.find(number);
    return found == logicalDrives_.end() ? nullptr : found->second;
}

void ArrayController::AddLunTarget(const LunAddress& lun, std::shared_ptr<ScsiTarget> target) {
    lunTargets_[lun] = std::move(target);
}

// A target that is registered but not present looks the same as an unknown LUN, so a wrapped SSP
// request to it ends in UnknownDestination.
std::shared_ptr<ScsiTarget> ArrayController::LunTarget(const LunAddress& lun) const {
    auto found = lunTargets_.find(lun);
    return found == lunTargets_.end() || (found->second && !found->second->Present())
               ? nullptr
               : found->second;
}

void ArrayController::AddExpander(std::shared_ptr<SasExpander> expander) {
    expanders_.push_back(std::move(expander));
}

void ArrayController::ScriptCommandStatus(uint16_t status, int times, int opcode) {
    ScsiReply reply;
    reply.commandStatus = status;
    ScriptControllerReply(reply, times, opcode);
}

void ArrayController::AddFirmwarePart(ControllerFirmwarePart part) {
    for (ControllerFirmwarePart& held : firmwareParts_) {
        if (held.name == part.name) {
            held = std::move(part);
            return;
        }
    }
    firmwareParts_.push_back(std::move(part));
}

void ArrayController::ScriptControllerReply(const ScsiReply& reply, int times, int opcode) {
    statusFaults_.Add(opcode, times, reply);
}

ScsiReply ArrayController::Scan(const ScsiCommand& command) {
    ScsiReply reply;
    // A table reply wins over the checks below, and a scan answered that way is not counted in
    // scans_.
    if (TableReply(command, reply)) {
        return reply;
    }
    const Bytes& cdb = command.cdb;
    bool rest = cdb.size() == 16 &&
                std::all_of(cdb.begin() + 1, cdb.end(), [](uint8_t b) { return b == 0; });
    if (!rest || command.direction != DataDirection::None) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    ++scans_;
    return reply;
}

ScsiReply ArrayController::Respond(const ScsiCommand& command) {
    if (!command.cdb.empty() && command.cdb[0] == CISS_SCAN) {
        return Scan(command);
    }
    ControllerCommand controllerCommand;
    if (!DecodeControllerCommand(command, controllerCommand)) {
        ScsiReply report;
        if (AnswerReport(command, report)) {
            return report;
        }
        return ScsiDevice::Respond(command);
    }
    // Logged before faults, direction check and cutting, so the log also holds commands that fail,
    // with their data at full length.
    KeepRecent(commands_, ControllerCommand(controllerCommand));
    // Taken before the direction check: a scripted fault is used up even by a command that would
    // have been refused below.
    if (std::optional<ScsiReply> fault = statusFaults_.Take(controllerCommand.opcode)) {
        return *fault;
    }
    // A sense brings data to the host; every other direction is 0x27.
    if (controllerCommand.write == (command.direction == DataDirection::In)) {
        // Equality means a mismatch: a sense (write false) without data-in compares false with
        // false, and a 0x27 with data-in compares true with true.
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    auto handler =
        handlers_.find(std::make_pair(controllerCommand.write, controllerCommand.opcode));
    // Built-ins return before the cut below, since for logical-drive commands bytes 7-8 count
    // blocks, not bytes: a read of 8 blocks would otherwise shrink to 8 bytes.
    if (handler == handlers_.end()) {
        return BuiltIn(controllerCommand);
    }
    // The controller moves the transfer length of the block, no more.
    size_t transfer = controllerCommand.transferLength;
    if (controllerCommand.dataOut.size() > transfer) {
        controllerCommand.dataOut.resize(transfer);
    }
    ScsiReply reply = handler->second(controllerCommand);
    if (reply.data.size() > transfer) {
        reply.data.resize(transfer);
    }
    return reply;
}

ScsiReply ArrayController::BuiltIn(const ControllerCommand& command) {
    if (!command.write && command.opcode == CONTROLLER_READ_LOGICAL) {
        return LogicalTransfer(command);
    }
    if (command.write && command.opcode == CONTROLLER_WRITE_LOGICAL) {
        return LogicalTransfer(command);
    }
    if (command.write && command.opcode == CONTROLLER_CSMI_WRAPPED) {
        return Wrapped(command);
    }
    // Pause (0x98) and resume (0x99) of background activity: no data phase;
    // the parameter (bytes 2-5) is the hot-plug flag. Logged like every
    // controller command; ScriptCommandStatus fails them.
    if (command.write && (command.opcode == 0x98 || command.opcode == 0x99) &&
        command.direction == DataDirection::None) {
        return ScsiReply();
    }
    return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x20, 0x00);
}

ScsiReply ArrayController::LogicalTransfer(const ControllerCommand& command) {
    const Bytes& cdb = command.cdb;
    uint64_t lba = GetBE32(&cdb[2]);
    uint32_t blocks = GetBE16(&cdb[7]);
    // The longer form supplies the upper halves. Bytes 2-5 = 0x10 with bytes 10-13 = 1 give LBA
    // 0x100000010; bytes 7-8 = 8 with bytes 14-15 = 1 give 0x10008 blocks. The cast to 64 bits
    // must precede the shift by 32.
    if (cdb.size() >= 16) {
        lba |= static_cast<uint64_t>(GetBE32(&cdb[10])) << 32;
        blocks |= static_cast<uint32_t>(GetBE16(&cdb[14])) << 16;
    }
    std::shared_ptr<LogicalDrive> drive = LogicalDriveAt(command.unit);
    if (!drive) {
        return UnknownDestination();
    }
    ScsiCommand transfer;
    transfer.cdb = cdb;
    transfer.direction = command.direction;
    transfer.dataOut = command.dataOut;
    transfer.dataInLength = command.dataInLength;
    return drive->Transfer(command.write, lba, blocks, transfer);
}

ScsiReply ArrayController::Wrapped(const ControllerCommand& command) {
    if (command.parameter != CC_CSMI_SAS_SSP_PASSTHRU &&
        command.parameter != CC_CSMI_SAS_SMP_PASSTHRU) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    // The buffer travels out and back within the transfer length.
    if (command.direction != DataDirection::Both) {
        return CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
    }
    // The usable size is the smallest of transfer length, data-in room and data sent: 512, 256 and
    // 300 give 256.
    size_t transfer = std::min<size_t>(command.transferLength, command.dataInLength);
    if (command.dataOut.size() < transfer) {
        transfer = command.dataOut.size();
    }
    Bytes buffer(command.dataOut.begin(), command.dataOut.begin() + transfer);
    // The size test must stay first: it guards the header reads and keeps the subtraction from
    // wrapping. Comparing the data length with the room left, instead of adding the header to it,
    // also holds for a huge length. Requests refused here are not recorded in wrapped_.
    if (buffer.size() < kMiniportHeaderSize ||
        GetLE32(&buffer[kHeaderLength]) != kMiniportHeaderSize ||
        GetLE32(&buffer[kHeaderControlCode]) != command.parameter ||
        GetLE32(&buffer[kHeaderDataLength]) > buffer.size() - kMiniportHeaderSize) {
        return InvalidParameterList();
    }
    size_t size = kMiniportHeaderSize + GetLE32(&buffer[kHeaderDataLength]);
    // Points into buffer, which the calls below fill in place, so buffer must not be resized or
    // moved until the return code is written.
    uint8_t* request = buffer.data();
    WrappedRequest record;
    record.controlCode = command.parameter;
    ScsiReply reply;
    DWORD returnCode = CSMI_SAS_STATUS_SUCCESS;

    if (command.parameter == CC_CSMI_SAS_SSP_PASSTHRU) {
        SspRequest ssp;
        returnCode = DecodeSspRequest(request, size, true, ssp);
        record.lun = ssp.lun;
        record.destination = ssp.destination;
        record.frame = ssp.command.cdb;
        std::shared_ptr<ScsiTarget> target =
            returnCode == CSMI_SAS_STATUS_SUCCESS ? LunTarget(ssp.lun) : nullptr;
        if (returnCode != CSMI_SAS_STATUS_SUCCESS) {
            reply = InvalidParameterList();
        } else if (!target) {
            RejectSspConnection(request);
            returnCode = CSMI_SAS_STATUS_FAILED;
            reply = UnknownDestination();
        } else {
            ScsiReply device = CompleteSspRequest(request, ssp, *target);
            // Only status and sense are taken over; the data of the reply is the wrapped buffer
            // itself, set at the end.
            reply.status = device.status;
            reply.sense = device.sense;
        }
    } else {
        SmpRequest smp;
        returnCode = DecodeSmpRequest(request, size, smp);
        record.destination = smp.destination;
        if (returnCode == CSMI_SAS_STATUS_SUCCESS) {
            // The frame is copied only after a successful decode, when its pointer and length can
            // be relied on.
            record.frame.assign(smp.frame, smp.frame + smp.length);
        }
        SasExpander* expander = nullptr;
        for (const auto& candidate : expanders_) {
            // The first expander found wins; after a failed decode none is asked, as the
            // destination may not be valid.
            if (returnCode == CSMI_SAS_STATUS_SUCCESS && expander == nullptr) {
                expander = candidate->FindExpander(smp.destination);
            }
        }
        if (returnCode != CSMI_SAS_STATUS_SUCCESS) {
            reply = InvalidParameterList();
        } else if (expander == nullptr) {
            RejectSmpConnection(request);
            returnCode = CSMI_SAS_STATUS_FAILED;
            reply = UnknownDestination();
        } else {
            CompleteSmpRequest(request, smp, *expander);
        }
    }
    // Recorded whatever the outcome, including failed decodes and destinations that were not
    // found.
    KeepRecent(wrapped_, WrappedRequest(record));
    // The return code goes in on every path that reaches this point, so even a CHECK CONDITION
    // reply carries the buffer back with its CSMI result.
    PutLE32(request + kHeaderReturnCode, returnCode);
    reply.data = std::move(buffer);
    return reply;
}

void ArrayController::Describe(std::ostream& out) const {
    out << " array-controller";
    DescribeTable(out);
    for (const auto& entry : senseData_) {
        // Without the cast the opcode would print as a character; 0x11 prints as 17.
        out << "  sense opcode=" << static_cast<int>(entry.first) << " data=" << ToHex(entry.second)
            << "\n";
    }
    for (const Bytes& entry : physicalReport_) {
        out << "  physical-report " << ToHex(entry) << "\n";
    }
    for (const Bytes& entry : logicalReport_) {
        out << "  logical-report " << ToHex(entry) << "\n";
    }
    // Drives, targets, expanders and parts are used here without a null test, so the Add calls
    // must be given real objects.
    for (const auto& entry : logicalDrives_) {
        out << "  logical-drive " << entry.first << "\n";
        entry.second->Describe(out);
    }
    for (const auto& entry : lunTargets_) {
        out << "  behind CISS:" << ToHex(entry.first.data(), 8) << "\n";
        entry.second->Describe(out);
    }
    for (const auto& expander : expanders_) {
        expander->Describe(out);
    }
    if (maintenance_) {
        maintenance_->Describe(out);
    }
    // The parts append to one shared list, which is then written in the order they were added.
    std::vector<XmlElement> elements;
    for (const auto& part : parts_) {
        part->Write(elements);
    }
    for (const XmlElement& element : elements) {
        WriteXml(out, element, 1);
    }
}

} // namespace Sim
} // namespace Platform
