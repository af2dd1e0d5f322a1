/*
 * Carries controller commands either to a controller's node or up the device tree. The concrete
 * transport executes one attempt through the command cache and keeps transfer sizes by opcode; the
 * forwarding transport holds no such state and hands each call to its parent device, which may
 * forward in turn. Retries belong to SendBmicCommand, so Execute can run several times for one
 * command.
 */
#include "bmic/bmic_device.h"

#include "bmic/bmic_command.h"
#include "core/devices/device.h"
#include "core/attributes/format_float.h"
#include "foundation/log.h"
#include "foundation/shared_ptr.h"
#include "foundation/time.h"
#include "sysmod/cache/command_cache.h"

#include <cstdint>

using Interface::SysMod::TransportRequest;
using Platform::DWORD;
using Platform::WORD;

BMICDevice::~BMICDevice() = default;

ConcreteBMICDevice::ConcreteBMICDevice(const std::string& node, WORD maxLogical,
                                       WORD maxPhysical)
    : nodeAddress(node), maxLogicalDrives(maxLogical), maxPhysicalDrives(maxPhysical) {}

ConcreteBMICDevice::~ConcreteBMICDevice() = default;

bool ConcreteBMICDevice::Execute(BmicCommand& command) {
    int32_t start = 0;
    Common::GetTickMilliseconds(start);
    TransportRequest& request = *command.GetRequest();
    bool sent = Interface::SysMod::CachedBMICRead(nodeAddress, request, command.GetBypassCache(),
                                                  command.GetNoCacheStore());
    // A completed exchange with a nonzero SCSI status, such as 2 (CHECK CONDITION), yields false
    // here; the status stays in the request, where SendBmicCommand reads it to decide on a retry.
    bool result = sent && request.scsiStatus == 0;
    // The time covers this attempt alone, not the waits between retries.
    if (Interface::SysMod::IsCommandTimingOn()) {
        std::string seconds = FormatFloat(Common::ElapsedSecondsSince(start));
        Common::Log().Printf(0x10, "BMIC Opcode 0x%02X took %s seconds", request.opcode,
                             seconds.c_str());
    }
    return result;
}

DWORD ConcreteBMICDevice::GetTransferSize(const TransportRequest& request) {
    // Keyed by opcode alone: requests that differ only in parameter or unit share one size.
    return learnedSizes[request.opcode];
}

void ConcreteBMICDevice::SetTransferSize(const TransportRequest& request, DWORD size) {
    learnedSizes.Insert(request.opcode, size);
}

namespace {

// The parent's transport of the device this forwarding transport belongs to;
// null when there is none.
Common::shared_ptr<Core::Device> ParentOf(BMICForwardDevice& self, BMICDevice*& parentDevice) {
    parentDevice = nullptr;
    // A cross-cast: it succeeds only when the complete object also derives from Core::Device.
    Core::Device* device = dynamic_cast<Core::Device*>(&self);
    if (device == nullptr || !device->HasParent()) {
        return Common::shared_ptr<Core::Device>();
    }
    Common::shared_ptr<Core::Device> parent = device->GetParent();
    // Null when the parent is no BMICDevice, even though the returned pointer is set, so callers
    // test parentDevice. It is borrowed from that shared pointer and must not outlive it.
    parentDevice = dynamic_cast<BMICDevice*>(parent.get());
    return parent;
}

} // namespace

BMICForwardDevice::~BMICForwardDevice() = default;

WORD BMICForwardDevice::GetMaxLogicalDrives() {
    BMICDevice* parent = nullptr;
    // Unused by name, but it keeps the parent alive during the call below.
    Common::shared_ptr<Core::Device> hold = ParentOf(*this, parent);
    return parent != nullptr ? parent->GetMaxLogicalDrives() : 0;
}

WORD BMICForwardDevice::GetMaxPhysicalDrives() {
    BMICDevice* parent = nullptr;
    Common::shared_ptr<Core::Device> hold = ParentOf(*this, parent);
    return parent != nullptr ? parent->GetMaxPhysicalDrives() : 0;
}

bool BMICForwardDevice::Execute(BmicCommand& command) {
    BMICDevice* parent = nullptr;
    Common::shared_ptr<Core::Device> hold = ParentOf(*this, parent);
    // Without a usable parent the request stays untouched: its statuses remain 0 from
    // SendBmicCommand, which then returns this false without retrying.
    return parent != nullptr && parent->Execute(command);
}

DWORD BMICForwardDevice::GetTransferSize(const TransportRequest& request) {
    BMICDevice* parent = nullptr;
    Common::shared_ptr<Core::Device> hold = ParentOf(*this, parent);
    return parent != nullptr ? parent->GetTransferSize(request) : 0;
}

void BMICForwardDevice::SetTransferSize(const TransportRequest& request, DWORD size) {
    BMICDevice* parent = nullptr;
    Common::shared_ptr<Core::Device> hold = ParentOf(*this, parent);
    // With no parent the size is dropped, and GetTransferSize answers 0.
    if (parent != nullptr) {
        parent->SetTransferSize(request, size);
    }
}
