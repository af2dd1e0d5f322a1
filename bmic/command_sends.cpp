/*
 * Turns a prepared command into one or two executions on a device. PrepareRequest must run first,
 * since the learned size is looked up by the request's opcode; SendWithForm then picks a path by
 * direction and, for a sense, by form. The sense paths share the device's size entry for the
 * opcode, which a first send fills and later sends reuse. Each execution with data takes pointer
 * and length from the view anew, because growing the buffer replaces it.
 */
#include "bmic/command_sends.h"

#include "bmic/bmic_command.h"
#include "bmic/bmic_device.h"
#include "sysmod/scsi_status.h"

using Interface::SysMod::TransportRequest;
using Platform::DWORD;

namespace BmicSend {

namespace {

DWORD Capped(DWORD size) { return size > MAX_TRANSFER_SIZE ? MAX_TRANSFER_SIZE : size; }

bool ExecuteWithBuffer(BmicCommand& command, BMICDevice& device, BufferView& buffer,
                       DWORD transferOverride) {
    TransportRequest& request = *command.GetRequest();
    request.data = buffer.Bytes();
    request.dataLength = static_cast<DWORD>(buffer.Size());
    request.transferSize = transferOverride;
    return device.Execute(command);
}

// The reply's little-endian total length, read within the buffer; 0 when
// the field lies outside it.
DWORD TotalLength(BufferView& buffer, DWORD offset) {
    // Widened to 64 bits, the sum cannot wrap. Offset 196 needs a buffer of at least 200 bytes.
    if (offset == 0 || static_cast<std::uint64_t>(offset) + 4 > buffer.Size()) {
        return 0;
    }
    const unsigned char* field = buffer.Bytes() + offset;
    // Built from single bytes, so neither host byte order nor alignment matters: 00 08 00 00 gives
    // 2,048.
    return static_cast<DWORD>(field[0]) | static_cast<DWORD>(field[1]) << 8 |
           static_cast<DWORD>(field[2]) << 16 | static_cast<DWORD>(field[3]) << 24;
}

// The learned size of the request's opcode, the default recorded when none.
DWORD LearnedOrDefault(BMICDevice& device, const TransportRequest& request, DWORD defaultSize,
                       bool& learned) {
    DWORD size = Capped(device.GetTransferSize(request));
    learned = size != 0;
    // A stored 0 counts as not learned. Once the default is recorded, later commands of the opcode
    // skip the probe.
    if (!learned) {
        size = defaultSize;
        device.SetTransferSize(request, size);
    }
    return size;
}

// Growing loses the old contents, so this suits only a buffer that the next execution fills.
void GrowTo(BufferView& buffer, DWORD size) {
    if (buffer.Size() < size) {
        buffer.Replace(size);
    }
}

// The probe: one execution with the buffer; the learned size becomes the
// reply's total length when the probe succeeded and gave one.
bool Probe(BmicCommand& command, BMICDevice& device, BufferView& buffer,
           DWORD totalLengthOffset, DWORD transferOverride, DWORD& size) {
    bool result = ExecuteWithBuffer(command, device, buffer, transferOverride);
    DWORD total = Capped(TotalLength(buffer, totalLengthOffset));
    if (result && total != 0) {
        size = total;
    }
    // After a failed probe or a total of 0, size is still the default, so that is what gets
    // recorded.
    device.SetTransferSize(*command.GetRequest(), size);
    return result;
}

bool ProbingSend(BmicCommand& command, BMICDevice& device, BufferView& buffer, DWORD defaultSize,
                 DWORD totalLengthOffset, DWORD transferOverride) {
    bool learned = false;
    DWORD size = LearnedOrDefault(device, *command.GetRequest(), defaultSize, learned);
    bool probeResult = false;
    if (!learned) {
        probeResult =
            Probe(command, device, buffer, totalLengthOffset, transferOverride, size);
    }
    // With a 1,024-byte buffer, a total of 2,048 replaces it and executes again, as the probe's
    // bytes are lost; a total of 800 leaves the probe as the only execution.
    if (buffer.Size() < size) {
        buffer.Replace(size);
        return ExecuteWithBuffer(command, device, buffer, transferOverride);
    }
    if (!learned) {
        return probeResult;
    }
    return ExecuteWithBuffer(command, device, buffer, transferOverride);
}

bool LearnedSizeSend(BmicCommand& command, BMICDevice& device, BufferView& buffer,
                     DWORD defaultSize, DWORD transferOverride) {
    bool learned = false;
    DWORD size = LearnedOrDefault(device, *command.GetRequest(), defaultSize, learned);
    GrowTo(buffer, size);
    return ExecuteWithBuffer(command, device, buffer, transferOverride);
}

bool LogicalDriveSend(BmicCommand& command, BMICDevice& device, BufferView& buffer,
                      DWORD defaultSize, DWORD totalLengthOffset, DWORD transferOverride) {
    bool learned = false;
    DWORD size = LearnedOrDefault(device, *command.GetRequest(), defaultSize, learned);
    // Exactly 32 logical and 128 physical drives do not probe; the default then stands.
    if (!learned && totalLengthOffset != 0 &&
        (device.GetMaxLogicalDrives() > 32 || device.GetMaxPhysicalDrives() > 128)) {
        // The probe's result is dropped: it only settles the size, and the execution below decides
        // the outcome.
        Probe(command, device, buffer, totalLengthOffset, transferOverride, size);
    }
    GrowTo(buffer, size);
    return ExecuteWithBuffer(command, device, buffer, transferOverride);
}

} // namespace

void PrepareRequest(BmicCommand& command, const RequestFields& fields) {
    TransportRequest& request = *command.GetRequest();
    request.opcode = fields.opcode;
    request.direction = fields.direction;
    request.parameter = fields.parameter;
    if (fields.setsByte1) {
        request.unitLow = fields.byte1;
    }
    request.unitHigh = fields.byte9;
    request.data = nullptr;
    request.dataLength = 0;
}

bool SendWithForm(BmicCommand& command, BMICDevice& device, BufferView& buffer, DWORD direction,
                  SendForm form, DWORD defaultSize, DWORD totalLengthOffset,
                  DWORD transferOverride) {
    if (direction == Interface::SysMod::DIRECTION_NONE) {
        command.GetRequest()->transferSize = transferOverride;
        return device.Execute(command);
    }
    // Outgoing data keeps its own length; growing the buffer here would zero the payload.
    if (direction != Interface::SysMod::DIRECTION_IN) {
        return ExecuteWithBuffer(command, device, buffer, transferOverride);
    }
    switch (form) {
    case SendForm::Probing:
        return ProbingSend(command, device, buffer, defaultSize, totalLengthOffset,
                           transferOverride);
    case SendForm::LogicalDrive:
        return LogicalDriveSend(command, device, buffer, defaultSize, totalLengthOffset,
                                transferOverride);
    // A sense whose trait says Set or NoData also takes the learned-size path.
    case SendForm::LearnedSize:
    case SendForm::Set:
    case SendForm::NoData:
        break;
    }
    return LearnedSizeSend(command, device, buffer, defaultSize, transferOverride);
}

} // namespace BmicSend
