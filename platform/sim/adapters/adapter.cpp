/*
 * Simulates a storage adapter's driver at its entry points, Open and Control, over tables of
 * targets that the Add and Attach methods fill. Control classifies a request by its code,
 * signature and the driver kind, lets a planned fault answer it, refuses what the kind does not
 * serve, and passes the rest to a handler. Miniport requests go on through Miniport, which checks
 * the header, picks the buffer the handler works in and writes the return code back. The fault
 * list and the target tables are shared by all of these without a lock here, so callers must hold
 * the machine's.
 */
#include "platform/sim/adapters/adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/csmi_layouts.h"
#include "platform/devices/devio.h"
#include "platform/sim/os_devices/os_devices.h"
#include "platform/sim/request_fault.h"
#include "platform/sim/wire.h"

namespace Platform {
namespace Sim {

// The switch has no default label, so a compiler that warns about unhandled enumerators points out
// a kind without a name. The return after it covers a value that is no enumerator.
const char* RequestKindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Any:
        return "Any";
    case RequestKind::Open:
        return "Open";
    case RequestKind::ScsiPassThroughDirect:
        return "ScsiPassThroughDirect";
    case RequestKind::AtaPassThroughDirect:
        return "AtaPassThroughDirect";
    case RequestKind::ScsiGetInquiryData:
        return "ScsiGetInquiryData";
    case RequestKind::RescanBus:
        return "RescanBus";
    case RequestKind::CissPassThrough:
        return "CissPassThrough";
    case RequestKind::CsmiDriverInfo:
        return "CsmiDriverInfo";
    case RequestKind::CsmiControllerConfig:
        return "CsmiControllerConfig";
    case RequestKind::CsmiControllerStatus:
        return "CsmiControllerStatus";
    case RequestKind::CsmiPhyInfo:
        return "CsmiPhyInfo";
    case RequestKind::CsmiSspPassThrough:
        return "CsmiSspPassThrough";
    case RequestKind::CsmiPauseResume:
        return "CsmiPauseResume";
    case RequestKind::CsmiSmpPassThrough:
        return "CsmiSmpPassThrough";
    case RequestKind::SisSrbPassThrough:
        return "SisSrbPassThrough";
    case RequestKind::SisControl:
        return "SisControl";
    case RequestKind::SisQuery:
        return "SisQuery";
    case RequestKind::SisSepQuery:
        return "SisSepQuery";
    case RequestKind::MiniportOther:
        return "MiniportOther";
    case RequestKind::NvmePassThrough:
        return "NvmePassThrough";
    case RequestKind::MiniportUnknown:
        return "MiniportUnknown";
    case RequestKind::Other:
        return "Other";
    }
    return "Other";
}

// Describe prints these names, so changing one changes the text it gives. A value outside the
// enumeration reads as "scsi-port".
const char* DriverKindName(DriverKind kind) {
    switch (kind) {
    case DriverKind::ArrayController:
        return "array-controller";
    case DriverKind::CsmiHba:
        return "csmi-hba";
    case DriverKind::Nvme:
        return "nvme";
    case DriverKind::ScsiPort:
        return "scsi-port";
    case DriverKind::Pqi:
        return "pqi";
    case DriverKind::Sis:
        return "sis";
    }
    return "scsi-port";
}

Adapter::Adapter(DriverKind kind, const std::string& path) : kind_(kind), path_(path) {}

// A second target at the same LUN address replaces the first.
void Adapter::AddCissTarget(const LunAddress& lun, std::shared_ptr<ScsiTarget> target) {
    cissTargets_[lun] = std::move(target);
}

// Null means either that nothing was added at the address or that the target there is not present
// now; callers cannot tell the two apart. CissTargets() still lists the absent ones.
std::shared_ptr<ScsiTarget> Adapter::CissTarget(const LunAddress& lun) const {
    auto found = cissTargets_.find(lun);
    return found == cissTargets_.end() || (found->second && !found->second->Present())
               ? nullptr
               : found->second;
}

// Appends without looking for a duplicate address. The reference points into the vector, so it
// holds only until the next AddSasTarget, which may move the elements.
SasAttachment& Adapter::AddSasTarget(uint8_t phy, const SasAddress& address,
                                     std::shared_ptr<ScsiTarget> target) {
    SasAttachment attachment;
    attachment.phy = phy;
    attachment.address = address;
    attachment.target = std::move(target);
    sasTargets_.push_back(attachment);
    return sasTargets_.back();
}

// The first attachment that matches and is present wins. With two attachments at one address, the
// first absent and the second present, the second is found. An attachment with a null target
// counts as present, so the caller can get one without a device. The pointer is valid until the
// next AddSasTarget.
SasAttachment* Adapter::FindSasTarget(const SasAddress& address) {
    for (SasAttachment& attachment : sasTargets_) {
        if (attachment.address == address && (!attachment.target || attachment.target->Present())) {
            return &attachment;
        }
    }
    return nullptr;
}

void Adapter::AttachExpander(uint8_t phy, std::shared_ptr<SasExpander> expander) {
    expanders_.emplace_back(phy, std::move(expander));
}

// Tries the expanders in the order they were attached and leaves it to each one's own FindExpander
// to match the address. The adapter keeps ownership; the caller gets a plain pointer, or null when
// none matches.
SasExpander* Adapter::FindExpander(const SasAddress& address, uint8_t phy) {
    for (auto& entry : expanders_) {
        // CSMI_SAS_USE_PORT_IDENTIFIER as the phy means the caller names none, so every phy is
        // searched. With phy 3, only expanders attached on phy 3 are asked.
        if (phy != CSMI_SAS_USE_PORT_IDENTIFIER && phy != entry.first) {
            continue;
        }
        if (SasExpander* found = entry.second->FindExpander(address)) {
            return found;
        }
    }
    return nullptr;
}

// A pause is kept in two places: the flag of a direct attachment and the set paused_ for addresses
// that have no attachment to carry it. Both must be asked. Unlike FindSasTarget, this does not ask
// whether the target is present, so a pause outlasts an absence.
bool Adapter::IsPaused(const SasAddress& address) const {
    for (const SasAttachment& attachment : sasTargets_) {
        if (attachment.address == address && attachment.paused) {
            return true;
        }
    }
    return paused_.count(address) != 0;
}

void Adapter::AddScsiTarget(uint8_t bus, uint8_t target, uint8_t lun,
                            std::shared_ptr<ScsiTarget> device) {
    scsiTargets_[std::make_tuple(bus, target, lun)] = std::move(device);
}

void Adapter::MoveScsiTarget(const ScsiAddress& from, const ScsiAddress& to) {
    auto found = scsiTargets_.find(from);
    // A slot counts as taken when the map has an entry for it, even if its device is not present,
    // so a move never overwrites a device that is only away for a while.
    if (found == scsiTargets_.end() || from == to || scsiTargets_.count(to) != 0) {
        return;
    }
    // The pointer is copied before the erase, which destroys the map's own copy and could
    // otherwise free the device.
    std::shared_ptr<ScsiTarget> device = found->second;
    scsiTargets_.erase(found);
    scsiTargets_[to] = device;
    // The home must be read before its entry is erased, or a second move would lose it. A device
    // placed at A and moved to B gets homes_[B] = A; moved on to C, HomeOf(B) gives A, B's entry
    // goes, and homes_[C] = A.
    const ScsiAddress home = HomeOf(from);
    homes_.erase(from);
    homes_[to] = home;
}

Adapter::ScsiAddress Adapter::HomeOf(const ScsiAddress& address) const {
    auto found = homes_.find(address);
    return found == homes_.end() ? address : found->second;
}

// Like CissTarget, this gives null for an empty address and for a device that is not present,
// while ScsiTargets() shows both.
std::shared_ptr<ScsiTarget> Adapter::ScsiTargetAt(uint8_t bus, uint8_t target, uint8_t lun) const {
    auto found = scsiTargets_.find(std::make_tuple(bus, target, lun));
    return found == scsiTargets_.end() || (found->second && !found->second->Present())
               ? nullptr
               : found->second;
}

void Adapter::AddAtaDevice(uint8_t bus, uint8_t target, uint8_t lun,
                           std::shared_ptr<AtaDevice> device) {
    ataDevices_[std::make_tuple(bus, target, lun)] = std::move(device);
}

// No presence test here, unlike the SCSI lookups: an ATA device is found as long as it was added.
std::shared_ptr<AtaDevice> Adapter::AtaDeviceAt(uint8_t bus, uint8_t target, uint8_t lun) const {
    auto found = ataDevices_.find(std::make_tuple(bus, target, lun));
    return found == ataDevices_.end() ? nullptr : found->second;
}

// A new call replaces the earlier error and count, where the request faults below are added to a
// list instead.
void Adapter::FailOpen(DWORD error, int times) {
    openError_ = error;
    openFailures_ = times;
}

// With RequestKind::Any the fault answers a request of whatever kind comes next, including those
// the driver does not serve, because Control takes faults before it asks Serves.
void Adapter::FailRequests(RequestKind kind, DWORD error, int times) {
    faults_.Add(FaultMatch{kind, false, kAnyOpcode}, times, error);
}

// The flag true keeps these apart from the OS errors: Control takes only faults with false, and
// Miniport only those with true, once the header has passed its checks.
void Adapter::SetReturnCode(RequestKind kind, DWORD returnCode, int times) {
    faults_.Add(FaultMatch{kind, true, kAnyOpcode}, times, returnCode);
}

// The opcode is a byte, 0 to 255, so it never equals the -1 that stands for a request without a
// controller command; such requests leave the fault waiting.
void Adapter::FailControllerCommands(uint8_t opcode, DWORD error, int times) {
    faults_.Add(FaultMatch{RequestKind::CissPassThrough, false, opcode}, times, error);
}

void Adapter::ClearFaults() {
    faults_.Clear();
    openFailures_ = 0;
}

// Takes one fault that fits on all three counts: the sort of answer, the kind and the opcode.
// `value` is written only when a fault was found, so the caller's initial value survives
// otherwise. A true result has used up one of the fault's times, so call this once per request and
// sort of answer.
bool Adapter::TakeFault(RequestKind kind, bool returnCode, DWORD& value, int controllerOpcode) {
    std::optional<DWORD> fault = faults_.TakeIf([&](const FaultMatch& match) {
        return match.returnCode == returnCode &&
               (match.kind == RequestKind::Any || match.kind == kind) &&
               (match.controllerOpcode == kAnyOpcode || match.controllerOpcode == controllerOpcode);
    });
    if (fault) {
        value = *fault;
    }
    return fault.has_value();
}

// After FailOpen(error, 2) two opens fail and the third succeeds. A negative count is not lowered,
// so opening fails until ClearFaults or another FailOpen. The access asked for plays no part.
DWORD Adapter::Open(DWORD /*access*/) {
    if (openFailures_ == 0) {
        return ERROR_SUCCESS;
    }
    if (openFailures_ > 0) {
        --openFailures_;
    }
    return openError_;
}

// Only the kind is decided here; nothing is refused and nothing changes. The direct codes are
// recognised for every driver kind, and Serves then says whether this driver takes them.
RequestKind Adapter::Classify(DWORD code, const uint8_t* in, DWORD inSize) const {
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        return RequestKind::ScsiPassThroughDirect;
    }
    if (code == IOCTL_ATA_PASS_THROUGH_DIRECT) {
        return RequestKind::AtaPassThroughDirect;
    }
    if (code == IOCTL_SCSI_RESCAN_BUS) {
        return RequestKind::RescanBus;
    }
    if (code == IOCTL_SCSI_GET_INQUIRY_DATA) {
        return RequestKind::ScsiGetInquiryData;
    }
    if (code != IOCTL_SCSI_MINIPORT) {
        return RequestKind::Other;
    }
    // The signature and control code lie in the header, so a buffer shorter than the header cannot
    // be read for them.
    if (in == nullptr || inSize < kMiniportHeaderSize) {
        return RequestKind::MiniportUnknown;
    }
    const uint8_t* signature = in + kHeaderSignature;
    // The control code has a meaning only together with the signature, so each case below settles
    // the signature first.
    DWORD control = GetLE32(in + kHeaderControlCode);
    bool ciss = SignatureIs(signature, VLM_CISS_SIGNATURE);
    bool vlmCsmi = SignatureIs(signature, VLM_CSMI_SIGNATURE);
    bool csmiAll = SignatureIs(signature, CSMI_ALL_SIGNATURE);
    bool csmiSas = SignatureIs(signature, CSMI_SAS_SIGNATURE);
    bool nvme = std::memcmp(signature, kNvmeSignature, 8) == 0;
    bool sisapi = SignatureIs(signature, "SISAPI");
    switch (kind_) {
    case DriverKind::ArrayController:
        if (ciss) {
            return control == CC_VLM_CISS_PASSTHRU ? RequestKind::CissPassThrough
                                                   : RequestKind::MiniportOther;
        }
        // The two signatures share the control codes of the common switch at the end. Miniport
        // looks at the signature again to choose the form of the reply.
        if (!vlmCsmi && !csmiAll) {
            return RequestKind::MiniportUnknown;
        }
        break;
    case DriverKind::CsmiHba:
        if (csmiSas) {
            switch (control) {
            case CC_CSMI_SAS_GET_PHY_INFO:
                return RequestKind::CsmiPhyInfo;
            case CC_CSMI_SAS_SMP_PASSTHRU:
                return RequestKind::CsmiSmpPassThrough;
            case CC_CSMI_SAS_SSP_PASSTHRU:
                return RequestKind::CsmiSspPassThrough;
            case CC_CSMI_SAS_PAUSE_IO:
            // Pause and resume share one kind, so a fault planned for it hits both. Miniport tells
            // them apart by the control code.
            case CC_CSMI_SAS_RESUME_IO:
                return RequestKind::CsmiPauseResume;
            default:
                return RequestKind::MiniportOther;
            }
        }
        if (!csmiAll) {
            return RequestKind::MiniportUnknown;
        }
        break;
    case DriverKind::Nvme:
        if (!nvme) {
            return RequestKind::MiniportUnknown;
        }
        return control == kNvmePassThroughCode ? RequestKind::NvmePassThrough
                                               : RequestKind::MiniportOther;
    case DriverKind::ScsiPort:
        // This driver has no miniport interface, and Serves turns the kind into
        // ERROR_INVALID_FUNCTION. The other drivers refuse an unknown signature in their own
        // request path.
        return RequestKind::MiniportUnknown;
    case DriverKind::Pqi:
        if (csmiSas) {
            // Of the "CSMISAS" requests this driver knows only the SSP pass-through. Phy
            // information, SMP, pause and resume become MiniportOther here, though the same bytes
            // are served by a CsmiHba.
            return control == CC_CSMI_SAS_SSP_PASSTHRU ? RequestKind::CsmiSspPassThrough
                                                       : RequestKind::MiniportOther;
        }
        if (!csmiAll) {
            return RequestKind::MiniportUnknown;
        }
        break;
    case DriverKind::Sis:
        if (!sisapi) {
            return RequestKind::MiniportUnknown;
        }
        switch (control) {
        case kSisSrbPassThroughCode:
            return RequestKind::SisSrbPassThrough;
        case kSisControlCode:
            return RequestKind::SisControl;
        case kSisQueryCode:
        case kSisInfoCode:
            return RequestKind::SisQuery;
        case kSisSepQueryCode:
            return RequestKind::SisSepQuery;
        default:
            return RequestKind::MiniportOther;
        }
    }
    // The CSMI "all" class: driver information, configuration and status.
    switch (control) {
    // Reached only by the cases above that break: array controller, CSMI and PQI drivers whose
    // signature is one of the class.
    case CC_CSMI_SAS_GET_DRIVER_INFO:
        return RequestKind::CsmiDriverInfo;
    case CC_CSMI_SAS_GET_CNTLR_CONFIG:
        return RequestKind::CsmiControllerConfig;
    case CC_CSMI_SAS_GET_CNTLR_STATUS:
        return RequestKind::CsmiControllerStatus;
    default:
        return RequestKind::MiniportOther;
    }
}

// Decides by request kind and driver kind alone. A miniport request whose signature the driver
// does not know still counts as served here and is refused later, with a different error than an
// unserved code gets.
bool Adapter::Serves(RequestKind kind) const {
    switch (kind) {
    case RequestKind::RescanBus:
        return true;
    case RequestKind::ScsiGetInquiryData:
        return true;
    case RequestKind::ScsiPassThroughDirect:
    case RequestKind::AtaPassThroughDirect:
        return kind_ == DriverKind::ScsiPort;
    case RequestKind::Other:
        return false;
    default: // miniport requests; the signature decides
        return kind_ != DriverKind::ScsiPort;
    }
}

// The controller opcode (block byte 6) of a controller pass-through whose CDB
// is a controller command block; -1 for any other request.
static int ControllerOpcodeOf(RequestKind kind, const uint8_t* in, DWORD inSize) {
    // The ten bytes of the command block must lie inside the input before bytes 0 and 6 are read.
    if (kind != RequestKind::CissPassThrough || in == nullptr || inSize < kCissCdb + 10) {
        return -1;
    }
    const uint8_t* cdb = in + kCissCdb;
    if (cdb[0] != CONTROLLER_SENSE && cdb[0] != CONTROLLER_WRITE) {
        return -1;
    }
    return cdb[6];
}

DWORD Adapter::Control(DWORD code, const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize,
                       DWORD* bytesReturned, LoggedRequest& log) {
    *bytesReturned = 0;
    // Every request can be failed, also those classed as other (the adapter
    // property query, codes the driver does not serve).
    const bool propertyQuery = code == IOCTL_STORAGE_QUERY_PROPERTY;
    RequestKind kind = propertyQuery ? RequestKind::Other : Classify(code, in, inSize);
    // The kind is logged before the first possible return, so failed and refused requests carry it
    // in the log too.
    log.kind = kind;
    DWORD error = 0;
    // The fault comes before every check of the request, so even a malformed or unserved one uses
    // it up and gets its error, with zero bytes returned.
    if (TakeFault(kind, false, error, ControllerOpcodeOf(kind, in, inSize))) {
        return error;
    }
    // This has to stand before the Serves test, which refuses the kind Other that the query is
    // given.
    if (propertyQuery) {
        return AnswerAdapterPropertyQuery(info.miniportProperty, in, inSize, bytesReturned);
    }
    if (!Serves(kind)) {
        return ERROR_INVALID_FUNCTION;
    }
    switch (kind) {
    case RequestKind::RescanBus:
        // Only the count changes; the target tables stay as they are.
        ++rescans_;
        return ERROR_SUCCESS;
    case RequestKind::ScsiPassThroughDirect:
        return ScsiPassThroughDirect(in, inSize, out, outSize, bytesReturned, log);
    case RequestKind::AtaPassThroughDirect:
        return AtaPassThroughDirect(in, inSize, out, outSize, bytesReturned, log);
    case RequestKind::ScsiGetInquiryData:
        return ScsiGetInquiryData(out, outSize, bytesReturned);
    default:
        // The SISAPI handlers return an OS error, where Miniport's handlers return a return code
        // for the header, so the two cannot share one path.
        if (kind_ == DriverKind::Sis) {
            return Sisapi(kind, in, inSize, out, outSize, bytesReturned, log);
        }
        return Miniport(kind, in, inSize, out, outSize, bytesReturned, log);
    }
}

// Two results leave this method: the OS error as its value, and the driver's return code in the
// header. A request the driver rejects still completes with ERROR_SUCCESS, and the caller must
// read the header to learn of it.
DWORD Adapter::Miniport(RequestKind kind, const uint8_t* in, DWORD inSize, uint8_t* out,
                        DWORD outSize, DWORD* bytesReturned, LoggedRequest& log) {
    // The port driver checks the header before the miniport sees the request:
    // the request is the header and the Length bytes behind it, and must fit
    // the larger of the two buffers (the one buffer the driver works in).
    if (in == nullptr || inSize < kMiniportHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    size_t bufferSize = std::max(inSize, outSize);
    DWORD headerLength = GetLE32(in + kHeaderLength);
    DWORD length = GetLE32(in + kHeaderDataLength);
    // The subtraction cannot wrap, since bufferSize is at least inSize, which was checked against
    // the header size. With a 28-byte header, 128 bytes in and 228 out, a Length of 200 just fits
    // and 201 is refused.
    if (headerLength != kMiniportHeaderSize || length > bufferSize - kMiniportHeaderSize) {
        return ERROR_INVALID_PARAMETER;
    }
    if (kind == RequestKind::MiniportUnknown) {
        return ERROR_INVALID_PARAMETER;
    }
    size_t size = kMiniportHeaderSize + length;
    // When the caller gives one buffer as input and output (as callers of
    // these requests do) and the request fits it, the driver works in it;
    // otherwise in a copy, zero beyond the input, copied back after.
    Bytes buffer;
    uint8_t* request = out;
    // The same pointer is not enough: if the output size is smaller than the request, the handler
    // would write past what the caller offered, so a copy is used.
    bool inPlace = out == in && outSize >= size;
    if (inPlace) {
        if (size > inSize) {
            // The bytes past the input are cleared so that the handler does not read what the
            // caller's buffer happened to hold. With 128 bytes in and a size of 228, bytes 128 to
            // 227 become zero.
            std::memset(out + inSize, 0, size - inSize);
        }
    } else {
        // Sized by the larger buffer, not by the request, because the whole input is copied in and
        // may be longer than the header and its Length.
        buffer.assign(bufferSize, 0);
        std::memcpy(buffer.data(), in, inSize);
        request = buffer.data();
    }

    DWORD returnCode = 0;
    // Either sort of fault skips the handler, so no target sees the command. When the first one
    // answers, the adapter's own planned return codes are not used up.
    if (TakeRequestFault(RequestFaultKind::ReturnCode)) {
        returnCode = CSMI_SAS_STATUS_FAILED;
    } else if (!TakeFault(kind, true, returnCode)) {
        switch (kind) {
        case RequestKind::CissPassThrough:
            returnCode = CissPassThrough(request, size, log);
            break;
        case RequestKind::CsmiDriverInfo:
            returnCode = CsmiDriverInfo(
                request, size, SignatureIs(request + kHeaderSignature, VLM_CSMI_SIGNATURE));
            break;
        case RequestKind::CsmiControllerConfig:
            returnCode = CsmiControllerConfig(
                request, size, SignatureIs(request + kHeaderSignature, VLM_CSMI_SIGNATURE));
            break;
        case RequestKind::CsmiControllerStatus:
            returnCode = CsmiControllerStatus(request, size);
            break;
        case RequestKind::CsmiPhyInfo:
            returnCode = CsmiPhyInfo(request, size);
            break;
        case RequestKind::CsmiSspPassThrough:
            returnCode = CsmiSspPassThrough(request, size, log);
            break;
        case RequestKind::CsmiSmpPassThrough:
            returnCode = CsmiSmpPassThrough(request, size, log);
            break;
        case RequestKind::CsmiPauseResume:
            returnCode = CsmiPauseResume(
                request, size, GetLE32(request + kHeaderControlCode) == CC_CSMI_SAS_PAUSE_IO, log);
            break;
        case RequestKind::NvmePassThrough:
            returnCode = NvmePassThrough(request, size, log);
            break;
        // MiniportOther ends here: the signature was known but the control code was not, which is
        // reported in the header and not as an OS error.
        default:
            returnCode = CSMI_SAS_STATUS_BAD_CNTL_CODE;
            break;
        }
    }
    // Written after the handler and into its working buffer, so it replaces whatever the handler
    // left in that field and travels with the copy below.
    PutLE32(request + kHeaderReturnCode, returnCode);
    log.returnCode = returnCode;
    // An output buffer shorter than the request gets the front part, and the count says how much.
    // With no output room nothing is copied, so `out` is not touched.
    size_t returned = std::min<size_t>(size, outSize);
    if (returned > 0 && !inPlace) {
        std::memcpy(out, request, returned);
    }
    *bytesReturned = static_cast<DWORD>(returned);
    return ERROR_SUCCESS;
}

// Prints the adapter's settings and then its devices: map entries in address order, expanders and
// SAS targets in the order they were added. Pauses, planned faults, homes and the rescan count are
// left out, so two adapters that differ only in those print the same text.
void Adapter::Describe(std::ostream& out) const {
    out << "adapter " << DriverKindName(kind_) << " path='" << path_ << "'\n";
    // std::hex stays in force on the stream until std::dec, so the ids print in hexadecimal
    // without leading zeros (0x005d as "5d") and the slot number in decimal.
    out << " pci " << std::hex << info.vendorId << ":" << info.deviceId << " subsystem "
        << info.subsystemVendorId << ":" << info.subsystemDeviceId << std::dec
        << " ui=" << info.uiNumber << "\n";
    out << " instance='" << info.instanceId << "' hardware-id='" << info.hardwareId << "' service='" << info.service << "' version='"
        << info.driverVersion << "' description='" << info.description << "' location='"
        << info.location << "'\n";
    // The one-byte fields are cast to int because a stream prints uint8_t as a character: bus 5
    // would come out as a control character instead of "5".
    out << " csmi name='" << csmi.driverName << "' description='" << csmi.driverDescription
        << "' version=" << csmi.driverVersion[0] << "." << csmi.driverVersion[1] << "."
        << csmi.driverVersion[2] << "." << csmi.driverVersion[3] << " csmi=" << csmi.csmiVersion[0]
        << "." << csmi.csmiVersion[1] << " status=" << csmi.status
        << " offline=" << csmi.offlineReason << " failure=" << csmi.failureCode << " serial='"
        << csmi.serialNumber << "' firmware=" << csmi.firmwareVersion[0] << "."
        << csmi.firmwareVersion[1] << "." << csmi.firmwareVersion[2] << "."
        << csmi.firmwareVersion[3] << " bios=" << csmi.biosVersion[0] << "." << csmi.biosVersion[1]
        << "." << csmi.biosVersion[2] << "." << csmi.biosVersion[3] << " slot=" << csmi.slotNumber
        << " pci=" << static_cast<int>(csmi.pciBus) << "/" << static_cast<int>(csmi.pciDevice)
        << "/" << static_cast<int>(csmi.pciFunction) << " segment=" << csmi.pciSegment << "/"
        << csmi.segmentValid << " board=" << csmi.boardId
        << " sas=" << ToHex(csmi.sasAddress.data(), 8) << " phys=" << static_cast<int>(phyCount)
        << "\n";
    // Walks the map itself and not CissTarget, so targets that are not present are described too.
    for (const auto& entry : cissTargets_) {
        out << "target CISS:" << ToHex(entry.first.data(), 8) << "\n";
        entry.second->Describe(out);
    }
    // Printed for every driver kind, with the defaults when nobody set them.
    out << " sis sep=" << sis.sepPresent << " " << sis.sepBus << ":" << sis.sepTarget << ":"
        << sis.sepLun << " second-info=" << sis.secondInfoPage << "\n";
    for (const auto& entry : expanders_) {
        out << "expander on phy " << static_cast<int>(entry.first) << "\n";
        entry.second->Describe(out);
    }
    for (const SasAttachment& attachment : sasTargets_) {
        out << "target CSMI:" << static_cast<int>(attachment.phy) << ":"
            << ToHex(attachment.address.data(), 8) << "\n";
        attachment.target->Describe(out);
    }
    // The key is the present address, so a moved device appears where it is now: bus 0, target 1,
    // LUN 2 prints as "target SCSI:0:1:2".
    for (const auto& entry : scsiTargets_) {
        out << "target SCSI:" << static_cast<int>(std::get<0>(entry.first)) << ":"
            << static_cast<int>(std::get<1>(entry.first)) << ":"
            << static_cast<int>(std::get<2>(entry.first)) << "\n";
        entry.second->Describe(out);
    }
    for (const auto& entry : ataDevices_) {
        out << "ata SCSI:" << static_cast<int>(std::get<0>(entry.first)) << ":"
            << static_cast<int>(std::get<1>(entry.first)) << ":"
            << static_cast<int>(std::get<2>(entry.first)) << "\n";
        entry.second->Describe(out);
    }
    if (nvme_) {
        nvme_->Describe(out);
    }
    // Only a reply set by SetInquiryDataReply is printed; a listing made from the devices adds
    // nothing to what stands above.
    if (inquiryDataReply_) {
        out << " inquiry-data " << ToHex(inquiryDataReply_->data(), inquiryDataReply_->size()) << "\n";
    }
}

} // namespace Sim
} // namespace Platform
