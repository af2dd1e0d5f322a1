/*
 * Answers SMP request frames for a simulated SAS expander and looks up expanders and end devices
 * by SAS address through cascaded expanders. The attach methods fill the phy table, which both the
 * DISCOVER replies and the searches read. Execute wraps Answer so that a reply script can change
 * the finished response. The refusal flags are not consulted there: the caller has to ask Refuses
 * itself.
 */
#include "platform/sim/adapters/sas_expander.h"
#include "platform/sim/request_log.h"

#include "platform/sim/reply_script.h"

#include <cstring>

namespace Platform {
namespace Sim {

namespace {

constexpr size_t kReportGeneralSize = 68;
constexpr size_t kDiscoverSize = 116;
constexpr size_t kDiscoverRequestSize = 12;
// Ends the recursion when expanders are attached in a loop. FindExpander still compares the
// address at depth 16, while FindTarget gives up there without looking at the phys.
constexpr int kMaxCascade = 16;

// Builds a zeroed frame, so callers set only the fields that differ from 0. size must be at least
// 4; byte 3 counts the dwords after the first four bytes: 68 gives 16, 116 gives 28, and a bare
// error reply of 4 gives 0.
SmpResponse Header(uint8_t function, uint8_t result, size_t size) {
    SmpResponse response;
    response.frame.assign(size, 0);
    response.frame[0] = SMP_FRAME_RESPONSE;
    response.frame[1] = function;
    response.frame[2] = result;
    response.frame[3] = static_cast<uint8_t>((size - 4) / 4);
    return response;
}

} // namespace

SasExpander::SasExpander(const SasAddress& address, uint8_t phyCount)
    : address_(address), phys_(phyCount) {}

ExpanderPhy& SasExpander::AttachDevice(uint8_t phy, const SasAddress& address,
                                       std::shared_ptr<ScsiTarget> target, uint8_t targets) {
    // at() throws std::out_of_range for a phy the expander does not have. The reset below drops
    // everything set earlier on this phy, its refuseDiscover fault included, so adjust the
    // returned entry after attaching, not before.
    ExpanderPhy& entry = phys_.at(phy);
    entry = ExpanderPhy();
    entry.deviceType = SAS_END_DEVICE;
    entry.targets = targets;
    entry.address = address;
    entry.target = std::move(target);
    return entry;
}

ExpanderPhy& SasExpander::AttachExpander(uint8_t phy, std::shared_ptr<SasExpander> expander) {
    ExpanderPhy& entry = phys_.at(phy);
    entry = ExpanderPhy();
    // Type and address are copied at this moment; changing the expander's deviceType later does
    // not alter what this phy reports.
    entry.deviceType = expander->deviceType;
    entry.targets = SAS_TARGET_SMP;
    entry.address = expander->Address();
    entry.routing = 1;
    // Moved last, because the lines above still read through the pointer.
    entry.expander = std::move(expander);
    return entry;
}

SmpResponse SasExpander::Execute(const uint8_t* request, size_t length) {
    DeviceReplyScope scope;
    SmpResponse response = Answer(request, length);
    scope.Apply(response);
    return response;
}

SmpResponse SasExpander::Answer(const uint8_t* request, size_t length) {
    // Recorded before any length check, so malformed frames appear in Received() too.
    KeepRecent(received_, Bytes(request, request + length));
    uint8_t function = length > 1 ? request[1] : 0;
    if (length < 4) {
        return Header(function, SMP_RESULT_INVALID_FRAME_LENGTH, 4);
    }
    switch (function) {
    case SMP_REPORT_GENERAL: {
        SmpResponse response = Header(function, SMP_RESULT_ACCEPTED, kReportGeneralSize);
        Bytes& f = response.frame;
        PutBE16(&f[4], changeCount);
        f[9] = PhyCount();
        std::memcpy(&f[12], enclosureId.data(), 8);
        return response;
    }
    case SMP_DISCOVER: {
        // Guards the read of byte 9, the phy index.
        if (length < kDiscoverRequestSize) {
            return Header(function, SMP_RESULT_INVALID_FRAME_LENGTH, 4);
        }
        uint8_t index = request[9];
        if (index >= PhyCount()) {
            return Header(function, SMP_RESULT_PHY_DOES_NOT_EXIST, 4);
        }
        const ExpanderPhy& phy = phys_[index];
        SmpResponse response = Header(function, SMP_RESULT_ACCEPTED, kDiscoverSize);
        Bytes& f = response.frame;
        PutBE16(&f[4], changeCount);
        f[9] = index;
        // An end device that is away shows as no device attached.
        const bool away = phy.target && !phy.target->Present();
        // Only a phy with a target can be away; a cascaded expander always shows. An end device at
        // rate 0x0A gives 0x10 in byte 12 and 0x0A in byte 13. When it is away both are 0, yet
        // bytes 32, 43 and 44 still carry the phy's settings.
        const uint8_t type = away ? SAS_NO_DEVICE : phy.deviceType;
        f[12] = type & 0x70;
        f[13] = type != SAS_NO_DEVICE ? (phy.linkRate & 0x0F) : 0;
        f[14] = away ? 0 : phy.initiators;
        f[15] = away ? 0 : phy.targets;
        std::memcpy(&f[16], address_.data(), 8);
        if (!away) {
            std::memcpy(&f[24], phy.address.data(), 8);
        }
        f[32] = phy.attachedPhy;
        f[40] = 0x88; // programmed and hardware minimum: 1.5 Gb/s
        f[41] = 0xAA; // programmed and hardware maximum: 6 Gb/s
        f[43] = phy.virtualPhy ? 0x80 : 0x00;
        f[44] = phy.routing & 0x0F;
        return response;
    }
    default:
        return Header(function, SMP_RESULT_UNKNOWN_FUNCTION, 4);
    }
}

bool SasExpander::Refuses(const uint8_t* request, size_t length) const {
    if (length < 2) {
        return false;
    }
    if (request[1] == SMP_REPORT_GENERAL) {
        return refuseReportGeneral;
    }
    // The length and range tests protect both lookups by byte 9. A DISCOVER that fails them is not
    // refused, so Answer can report the proper SMP error.
    return request[1] == SMP_DISCOVER && length >= kDiscoverRequestSize && request[9] < PhyCount() &&
           phys_[request[9]].refuseDiscover;
}

SasExpander* SasExpander::FindExpander(const SasAddress& address) {
    return FindExpander(address, 0);
}

SasExpander* SasExpander::FindExpander(const SasAddress& address, int depth) {
    if (address == address_) {
        return this;
    }
    if (depth >= kMaxCascade) {
        return nullptr;
    }
    for (ExpanderPhy& phy : phys_) {
        if (phy.expander) {
            if (SasExpander* found = phy.expander->FindExpander(address, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<ScsiTarget> SasExpander::FindTarget(const SasAddress& address) {
    return FindTarget(address, 0);
}

std::shared_ptr<ScsiTarget> SasExpander::FindTarget(const SasAddress& address, int depth) {
    if (depth >= kMaxCascade) {
        return nullptr;
    }
    // Phys here are searched before any cascaded expander. A match that is not present ends the
    // search of this expander with null, which a parent takes as not found and moves on to its
    // next expander.
    for (ExpanderPhy& phy : phys_) {
        if (phy.target && phy.address == address) {
            return phy.target->Present() ? phy.target : nullptr;
        }
    }
    for (ExpanderPhy& phy : phys_) {
        if (phy.expander) {
            if (auto found = phy.expander->FindTarget(address, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

void SasExpander::Describe(std::ostream& out) const {
    out << " expander sas=" << ToHex(address_.data(), 8) << " type=" << static_cast<int>(deviceType)
        << " change=" << changeCount << " enclosure=" << ToHex(enclosureId.data(), 8)
        << " phys=" << phys_.size() << " refuse-report-general=" << refuseReportGeneral << "\n";
    for (size_t i = 0; i < phys_.size(); ++i) {
        const ExpanderPhy& phy = phys_[i];
        // Empty phys are left out of the listing, although the phys= count above includes them.
        if (phy.deviceType == SAS_NO_DEVICE && !phy.target && !phy.expander) {
            continue;
        }
        out << "  phy " << i << " type=" << static_cast<int>(phy.deviceType)
            << " initiators=" << static_cast<int>(phy.initiators)
            << " targets=" << static_cast<int>(phy.targets)
            << " address=" << ToHex(phy.address.data(), 8)
            << " attached-phy=" << static_cast<int>(phy.attachedPhy)
            << " rate=" << static_cast<int>(phy.linkRate) << " virtual=" << phy.virtualPhy
            << " routing=" << static_cast<int>(phy.routing)
            << " refuse-discover=" << phy.refuseDiscover << "\n";
        if (phy.target) {
            phy.target->Describe(out);
        }
        if (phy.expander) {
            phy.expander->Describe(out);
        }
    }
}

} // namespace Sim
} // namespace Platform
