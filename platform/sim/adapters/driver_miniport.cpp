// The miniport requests of the simulated drivers: controller pass-through,
// CSMI requests and NVMe pass-through. Each handler works in the request
// buffer of `size` bytes (header plus the Length it states) and never reads or
// writes outside it.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/devices/csmi_layouts.h"
#include "platform/sim/adapters/adapter.h"
#include "platform/sim/adapters/csmi_buffers.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

namespace {

// Copies without a bounds check, so the caller must have compared offset and length with the
// request size beforehand.
Bytes Slice(const uint8_t* request, size_t offset, size_t length) {
    return Bytes(request + offset, request + offset + length);
}

// Writes a 16-bit value when it fits the request.
void Put16(uint8_t* request, size_t size, size_t offset, uint16_t value) {
    if (offset + 2 <= size) {
        PutLE16(request + offset, value);
    }
}

// A value is written whole or not at all: in a 10-byte request, offset 6 is written and offset 7
// is skipped.
void Put32(uint8_t* request, size_t size, size_t offset, uint32_t value) {
    if (offset + 4 <= size) {
        PutLE32(request + offset, value);
    }
}

void Put8(uint8_t* request, size_t size, size_t offset, uint8_t value) {
    if (offset < size) {
        request[offset] = value;
    }
}

// A NUL-terminated text in a field of `width` bytes, cut to the request.
void PutText(uint8_t* request, size_t size, size_t offset, size_t width, const std::string& text) {
    for (size_t i = 0; i < width && offset + i < size; ++i) {
        // The field's last byte is kept for the terminator, so an 81-byte field holds at most 80
        // characters. A shorter text is padded with zeros to the field's end, which also clears
        // what the caller left there.
        request[offset + i] = i + 1 < width && i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    }
}

std::string LunText(const uint8_t* lun) {
    return "CISS:" + ToHex(lun, 8);
}

} // namespace

// The data area is whatever lies behind the header, since its length is taken from `size` and not
// from a field. The return value only says whether the request was well formed; how the command
// went is told by the command status, SCSI status and sense written into the buffer.
DWORD Adapter::CissPassThrough(uint8_t* request, size_t size, LoggedRequest& log) {
    if (size < kCissData) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    size_t dataLength = size - kCissData;
    uint8_t cdbLength = request[kCissCdbLength];
    uint32_t direction = GetLE32(request + kCissDirection);
    LunAddress lun;
    std::memcpy(lun.data(), request + kCissLun, 8);
    // Set before the checks below, so a refused request is still logged with its address.
    log.target = LunText(lun.data());
    if (cdbLength == 0 || cdbLength > 16) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    // None and Unspecified are both accepted, but match neither data branch below, so no data
    // length is set and no data is taken from the request.
    if (direction != kCissDirectionNone && direction != kCissDirectionIn &&
        direction != kCissDirectionOut && direction != kCissDirectionUnspecified) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    ScsiCommand command;
    command.cdb = Slice(request, kCissCdb, cdbLength);
    log.cdb = command.cdb;
    std::shared_ptr<ScsiTarget> target = CissTarget(lun);
    // An address without a target is not a request failure here: the handler returns success and
    // reports the invalid command in the buffer. The SSP path differs, as it returns a failure for
    // a missing device.
    if (!target) {
        PutLE16(request + kCissCommandStatus, COMMAND_STATUS_INVALID);
        log.commandStatus = COMMAND_STATUS_INVALID;
        return CSMI_SAS_STATUS_SUCCESS;
    }
    if (direction == kCissDirectionIn) {
        command.direction = DataDirection::In;
        command.dataInLength = dataLength;
    }
    LentDataOut lent(dataOutBuffer_, command.dataOut);
    if (direction == kCissDirectionOut) {
        command.direction = DataDirection::Out;
        // The whole data area is sent, so the size of the request alone decides how many bytes a
        // write carries.
        command.dataOut.assign(request + kCissData, request + kCissData + dataLength);
        log.CaptureDataOut(command.dataOut);
    }
    ScsiReply reply = target->Execute(command);

    size_t returned = 0;
    if (command.direction == DataDirection::In) {
        returned = std::min(reply.data.size(), dataLength);
        if (returned > 0) {
            std::memcpy(request + kCissData, reply.data.data(), returned);
        }
    }
    uint16_t commandStatus;
    // The order sets the priority. A command status given by the target wins, and a negative one
    // means it gave none. Next comes a SCSI status other than good, and only then are the lengths
    // of a read compared. With a 512-byte data area, a good reply of 36 bytes is an underrun with
    // a residual of 476, and one of 600 bytes is an overrun with 512 copied.
    if (reply.commandStatus >= 0) {
        commandStatus = static_cast<uint16_t>(reply.commandStatus);
    } else if (reply.status != SCSI_STATUS_GOOD) {
        commandStatus = COMMAND_STATUS_TARGET_STATUS;
    } else if (command.direction == DataDirection::In && reply.data.size() > dataLength) {
        commandStatus = COMMAND_STATUS_DATA_OVERRUN;
    } else if (command.direction == DataDirection::In && reply.data.size() < dataLength) {
        commandStatus = COMMAND_STATUS_DATA_UNDERRUN;
    } else {
        commandStatus = COMMAND_STATUS_SUCCESS;
    }
    request[kCissScsiStatus] = reply.status;
    PutLE16(request + kCissCommandStatus, commandStatus);
    // An underrun carries its residual count, as a controller reports it: a
    // read left the data area past what came back; a write the controller
    // refused with it took nothing.
    if (commandStatus == COMMAND_STATUS_DATA_UNDERRUN) {
        PutLE32(request + kCissResidual, static_cast<uint32_t>(dataLength - returned));
    }
    size_t senseLength = std::min(reply.sense.size(), kCissSenseSize);
    if (senseLength > 0) {
        std::memcpy(request + kCissSense, reply.sense.data(), senseLength);
    }
    log.scsiStatus = reply.status;
    log.commandStatus = commandStatus;
    // The log gets only the sense that fitted the request's field, not all the target returned.
    log.sense.assign(reply.sense.begin(), reply.sense.begin() + senseLength);
    log.dataInLength = returned;
    return CSMI_SAS_STATUS_SUCCESS;
}

// Both forms put the same fields at the same offsets; `vendorForm` changes only the length the
// request must have.
DWORD Adapter::CsmiDriverInfo(uint8_t* request, size_t size, bool vendorForm) {
    size_t expected =
        kMiniportHeaderSize + (vendorForm ? VLM_CSMI_DRIVER_INFO_LENGTH : CSMI_DRIVER_INFO_LENGTH);
    if (size != expected) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    PutText(request, size, kCsmiData + kDriverInfoName, 81, csmi.driverName);
    PutText(request, size, kCsmiData + kDriverInfoDescription, 81, csmi.driverDescription);
    const uint16_t revisions[6] = {csmi.driverVersion[0], csmi.driverVersion[1],
                                   csmi.driverVersion[2], csmi.driverVersion[3],
                                   csmi.csmiVersion[0],   csmi.csmiVersion[1]};
    for (int i = 0; i < 6; ++i) {
        // Six 16-bit values stand side by side: the four driver version parts at +0 to +6, then
        // the two CSMI version parts at +8 and +10.
        Put16(request, size, kCsmiData + kDriverInfoRevisions + 2 * i, revisions[i]);
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

// The vendor form has its own length and adds the PCI segment; the other fields are shared by both
// forms. An exact length is required, so a request of one form sent as the other is refused if
// their lengths differ.
DWORD Adapter::CsmiControllerConfig(uint8_t* request, size_t size, bool vendorForm) {
    size_t expected = kMiniportHeaderSize +
                      (vendorForm ? VLM_CSMI_CNTLR_CONFIG_LENGTH : CSMI_CNTLR_CONFIG_LENGTH);
    if (size != expected) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    uint8_t* config = request + kCsmiData;
    // Offsets below count from the configuration block, not from the request, so the limit given
    // to the Put helpers must shrink by the same amount. Passing `size` would let them write past
    // the end.
    size_t room = size - kCsmiData;
    Put32(config, room, kConfigBoardId, csmi.boardId);
    Put16(config, room, kConfigSlot, csmi.slotNumber);
    Put8(config, room, kConfigClass, CSMI_SAS_CNTLR_CLASS_HBA);
    Put8(config, room, kConfigBusType, CSMI_SAS_BUS_TYPE_PCI);
    Put8(config, room, kConfigBusAddress, csmi.pciBus);
    Put8(config, room, kConfigBusAddress + 1, csmi.pciDevice);
    Put8(config, room, kConfigBusAddress + 2, csmi.pciFunction);
    if (vendorForm) {
        // The valid flag goes with the segment number, so a reader can tell segment 0 from a
        // segment that is not known.
        Put16(config, room, VLM_CSMI_CONFIG_SEGMENT_VALID_OFFSET, csmi.segmentValid ? 1 : 0);
        Put16(config, room, VLM_CSMI_CONFIG_SEGMENT_OFFSET, csmi.pciSegment);
    }
    PutText(config, room, kConfigSerial, 81, csmi.serialNumber);
    for (int i = 0; i < 4; ++i) {
        // Firmware and BIOS versions are filled in step, each as four 16-bit parts two bytes
        // apart.
        Put16(config, room, kConfigRevisions + 2 * i, csmi.firmwareVersion[i]);
        Put16(config, room, kConfigBiosRevisions + 2 * i, csmi.biosVersion[i]);
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

DWORD Adapter::CsmiControllerStatus(uint8_t* request, size_t size) {
    if (size != kMiniportHeaderSize + CSMI_CNTLR_STATUS_LENGTH) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    Put32(request, size, kCsmiData + kStatusStatus, csmi.status);
    Put32(request, size, kCsmiData + kStatusOfflineReason, csmi.offlineReason);
    Put16(request, size, kCsmiData + kStatusFailureCode, csmi.failureCode);
    return CSMI_SAS_STATUS_SUCCESS;
}

// Each entry describes the adapter's own phy first and then, where something is connected, the
// device attached to it. The attached part is filled from the expanders and from the directly
// attached targets, matched by phy number.
DWORD Adapter::CsmiPhyInfo(uint8_t* request, size_t size) {
    if (size != sizeof(CSMI_SAS_PHY_INFO_BUFFER)) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    // The listing stops at 32 entries, so 40 phys would be reported as 32.
    uint8_t count = std::min<uint8_t>(phyCount, 32);
    request[kCsmiData + kPhyInfoCount] = count;
    for (uint8_t phy = 0; phy < count; ++phy) {
        uint8_t* entity = request + kCsmiData + kPhyInfoEntries + phy * kPhyEntitySize;
        entity[kIdentifyDeviceType] = CSMI_SAS_END_DEVICE;
        entity[kIdentifyInitiatorProtocol] =
            CSMI_SAS_PROTOCOL_SSP | CSMI_SAS_PROTOCOL_STP | CSMI_SAS_PROTOCOL_SMP;
        std::memcpy(entity + kIdentifySasAddress, csmi.sasAddress.data(), 8);
        entity[kIdentifyPhy] = phy;
        // Each phy is reported as a port of its own, with the port number equal to the phy number.
        entity[kPhyEntityPort] = phy;
        for (const auto& expander : expanders_) {
            if (expander.first != phy) {
                continue;
            }
            uint8_t* attached = entity + kPhyEntityAttached;
            entity[kPhyEntityNegotiatedRate] = 0x0A; // 6 Gb/s
            attached[kIdentifyDeviceType] = expander.second->deviceType;
            attached[kIdentifyTargetProtocol] = CSMI_SAS_PROTOCOL_SMP;
            std::memcpy(attached + kIdentifySasAddress, expander.second->Address().data(), 8);
            attached[kIdentifyPhy] = 0;
            // The first expander on the phy is the one reported. A direct target on the same phy
            // would then overwrite these attached fields in the loop below, so it takes
            // precedence.
            break;
        }
        for (const SasAttachment& attachment : sasTargets_) {
            if (attachment.phy != phy) {
                continue;
            }
            uint8_t* attached = entity + kPhyEntityAttached;
            entity[kPhyEntityNegotiatedRate] = 0x0A; // 6 Gb/s
            attached[kIdentifyDeviceType] = CSMI_SAS_END_DEVICE;
            attached[kIdentifyTargetProtocol] = CSMI_SAS_PROTOCOL_SSP;
            std::memcpy(attached + kIdentifySasAddress, attachment.address.data(), 8);
            attached[kIdentifyPhy] = 0;
            break;
        }
    }
    return CSMI_SAS_STATUS_SUCCESS;
}

// Decodes the request, finds the device in the way the driver kind addresses it, and lets
// CompleteSspRequest run the command and fill the buffer. A request that reaches a device returns
// success even if the SCSI command fails; the status in the buffer tells that.
DWORD Adapter::CsmiSspPassThrough(uint8_t* request, size_t size, LoggedRequest& log) {
    SspRequest ssp;
    LentDataOut lent(dataOutBuffer_, ssp.command.dataOut);
    // Both-way transfers are not allowed here, so a request with the read and write flags together
    // is refused.
    DWORD decoded = DecodeSspRequest(request, size, false, ssp);
    std::ostringstream target;
    // The log target is built before the decode result is looked at, so refused requests are
    // logged too. A buffer shorter than the header leaves the address fields at their zero
    // defaults, and the text then shows zeros.
    if (kind_ == DriverKind::Pqi) {
        target << LunText(ssp.lun.data());
    } else {
        target << "CSMI:" << static_cast<int>(ssp.phy) << ":" << ToHex(ssp.destination.data(), 8);
    }
    log.target = target.str();
    if (decoded != CSMI_SAS_STATUS_SUCCESS) {
        return decoded;
    }
    log.cdb = ssp.command.cdb;
    // The port identifier value means that no phy is chosen, so it must be let through before the
    // range check. With 8 phys, 0 to 7 pass and 8 does not exist.
    if (ssp.phy != CSMI_SAS_USE_PORT_IDENTIFIER && ssp.phy >= phyCount) {
        return CSMI_SAS_PHY_DOES_NOT_EXIST;
    }
    std::shared_ptr<ScsiTarget> device;
    if (kind_ == DriverKind::Pqi) {
        // The PQI driver addresses a device by its LUN address, given both as
        // destination and as LUN.
        if (std::memcmp(ssp.destination.data(), ssp.lun.data(), 8) == 0) {
            device = CissTarget(ssp.lun);
        }
    } else {
        SasAttachment* attachment = FindSasTarget(ssp.destination);
        if (attachment != nullptr &&
            (ssp.phy == CSMI_SAS_USE_PORT_IDENTIFIER || ssp.phy == attachment->phy)) {
            device = attachment->target;
        }
        // Expanders are searched only when the address is not directly attached at all. A direct
        // target asked for through the wrong phy therefore stays unfound and is rejected. The
        // search ends at the first expander that knows the address.
        for (size_t i = 0; !device && attachment == nullptr && i < expanders_.size(); ++i) {
            if (ssp.phy == CSMI_SAS_USE_PORT_IDENTIFIER || ssp.phy == expanders_[i].first) {
                device = expanders_[i].second->FindTarget(ssp.destination);
            }
        }
    }
    if (!device) {
        // The failure is reported twice: in the buffer's connection status for a caller that reads
        // the reply, and in the return code.
        RejectSspConnection(request);
        return CSMI_SAS_STATUS_FAILED;
    }
    log.CaptureDataOut(ssp.command.dataOut);
    ScsiReply reply = CompleteSspRequest(request, ssp, *device);
    log.scsiStatus = reply.status;
    log.sense = reply.sense;
    // CompleteSspRequest has already cut the reply to the bytes it copied, so this size is what
    // the requester received.
    log.dataInLength = ssp.command.direction == DataDirection::In ? reply.data.size() : 0;
    return CSMI_SAS_STATUS_SUCCESS;
}

// Decodes the frame, finds the expander by address and phy, and lets it answer into the request
// buffer.
DWORD Adapter::CsmiSmpPassThrough(uint8_t* request, size_t size, LoggedRequest& log) {
    SmpRequest smp;
    DWORD decoded = DecodeSmpRequest(request, size, smp);
    // The address is read from the request itself because the decoder fills nothing when the size
    // is wrong. Any buffer that reaches the frame offset can thus still be logged with its target.
    if (size >= kSmpRequest) {
        std::ostringstream target;
        target << "CSMI:" << static_cast<int>(request[kSmpPhy]) << ":"
               << ToHex(request + kSmpDestination, 8);
        log.target = target.str();
    }
    if (decoded != CSMI_SAS_STATUS_SUCCESS) {
        return decoded;
    }
    // SMP has no CDB, so the log keeps the request frame in that field.
    log.cdb.assign(smp.frame, smp.frame + smp.length);
    if (smp.phy != CSMI_SAS_USE_PORT_IDENTIFIER && smp.phy >= phyCount) {
        return CSMI_SAS_PHY_DOES_NOT_EXIST;
    }
    SasExpander* expander = FindExpander(smp.destination, smp.phy);
    // An expander that refuses the frame gives the same answer as one that is absent: a rejected
    // connection and a failed request.
    if (expander == nullptr || expander->Refuses(smp.frame, smp.length)) {
        RejectSmpConnection(request);
        return CSMI_SAS_STATUS_FAILED;
    }
    CompleteSmpRequest(request, smp, *expander);
    // Read back from the buffer after completion, so the log shows the count after the size limit
    // and a short-reply fault have been applied.
    log.dataInLength = GetLE32(request + kSmpResponseBytes);
    return CSMI_SAS_STATUS_SUCCESS;
}

// The paused state lives in two places. A directly attached target carries its own flag, while a
// device behind an expander is recorded by address in `paused_`. Direct targets are looked up
// first, and an address found in neither place fails.
DWORD Adapter::CsmiPauseResume(uint8_t* request, size_t size, bool pause, LoggedRequest& log) {
    if (size != kMiniportHeaderSize + kPauseLength) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    SasAddress address;
    std::memcpy(address.data(), request + kPauseSasAddress, 8);
    log.target = "CSMI:" + ToHex(address.data(), 8);
    SasAttachment* attachment = FindSasTarget(address);
    if (attachment != nullptr) {
        attachment->paused = pause;
        return CSMI_SAS_STATUS_SUCCESS;
    }
    for (const auto& entry : expanders_) {
        if (entry.second->FindTarget(address)) {
            if (pause) {
                paused_.insert(address);
            } else {
                // Resuming an address that was not paused removes nothing and still succeeds.
                paused_.erase(address);
            }
            return CSMI_SAS_STATUS_SUCCESS;
        }
    }
    return CSMI_SAS_STATUS_FAILED;
}

// Copies the 64-byte command out of the request, runs it, and writes the returned data and a
// 16-byte completion entry back. The completion carries the NVMe status, so a command that the
// device fails still returns success here.
DWORD Adapter::NvmePassThrough(uint8_t* request, size_t size, LoggedRequest& log) {
    log.target = "NVME";
    if (size < kNvmeData) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    uint32_t direction = GetLE32(request + kNvmeDirection);
    uint32_t dataBufferLength = GetLE32(request + kNvmeDataBufferLength);
    uint32_t metadataLength = GetLE32(request + kNvmeMetadataLength);
    uint32_t returnBufferLength = GetLE32(request + kNvmeReturnBufferLength);
    size_t area = size - kNvmeData;
    bool toDevice = direction == kNvmeToDevice || direction == kNvmeBothWays;
    bool fromDevice = direction == kNvmeFromDevice || direction == kNvmeBothWays;
    // The two lengths have different bounds: the data buffer counts only bytes behind the header,
    // while the return buffer counts the header too. For reads the return length must at least
    // cover the header, or the capacity computed below would wrap. The direction test relies on
    // both-ways being the highest valid value.
    if (direction > kNvmeBothWays || metadataLength != 0 || dataBufferLength > area ||
        returnBufferLength > size || (fromDevice && returnBufferLength < kNvmeData)) {
        return CSMI_SAS_STATUS_INVALID_PARAMETER;
    }
    NvmeCommand command;
    std::memcpy(command.sqe, request + kNvmeCommand, 64);
    command.queueId = GetLE32(request + kNvmeQueueId);
    // The log has no field for an NVMe command, so the 64-byte entry is kept as the CDB.
    log.cdb = Slice(request, kNvmeCommand, 64);
    if (toDevice) {
        command.dataOut = Slice(request, kNvmeData, dataBufferLength);
        log.CaptureDataOut(command.dataOut);
    }
    // A return buffer of the header plus 4,096 bytes leaves a capacity of 4,096; without a read
    // the capacity is 0 and nothing is copied back.
    size_t capacity = fromDevice ? returnBufferLength - kNvmeData : 0;
    command.dataInLength = capacity;
    // Checked only after the command and its data are logged, so a request to an adapter without
    // an NVMe device still leaves a full record.
    if (!nvme_) {
        return CSMI_SAS_STATUS_FAILED;
    }
    NvmeReply reply = nvme_->Execute(command);
    size_t returned = std::min(reply.data.size(), capacity);
    if (returned > 0) {
        std::memcpy(request + kNvmeData, reply.data.data(), returned);
    }
    // Bytes 2 and 3 of the command hold its identifier, which the completion must repeat so that
    // the caller can match the two.
    uint32_t commandId = GetLE16(command.sqe + 2);
    PutLE32(request + kNvmeCompletion, reply.dword0);
    PutLE32(request + kNvmeCompletion + 4, 0);
    PutLE32(request + kNvmeCompletion + 8, 0);
    // The last dword has the command identifier in bits 0 to 15, the phase bit at 16 and eleven
    // status bits from 17. Identifier 5 with status 2 gives 5 + 0x10000 + 0x40000 = 0x50005. The
    // mask drops higher status bits here, while the log keeps the status as the device gave it.
    PutLE32(request + kNvmeCompletion + 12,
            commandId | (1u << 16) | (static_cast<uint32_t>(reply.status & 0x7FF) << 17));
    log.dataInLength = returned;
    log.commandStatus = reply.status;
    return CSMI_SAS_STATUS_SUCCESS;
}

} // namespace Sim
} // namespace Platform
