/*
 * Builds and answers the array controller's device reports from two lists of fixed 24-byte
 * entries, one physical and one logical. The entries are laid out when a device is reported, so
 * AnswerReport only picks a list, leaves out devices that are away and puts the length header in
 * front. Ties, kept by LUN address apart from both lists, link an entry to the target whose
 * presence decides. The physical list can be reordered later, and its order is the order of the
 * reply.
 */
#include "platform/sim/reports/ciss_reports.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/description/xml_element.h"

namespace Platform {
namespace Sim {

namespace {

constexpr size_t kEntrySize = 24;

} // namespace

namespace {

// A physical-report entry added outside the parts: written where it stands.
class ReportEntryPart : public ControllerPart {
public:
    ReportEntryPart(const LunAddress& lun, uint8_t type, uint8_t flags)
        : lun_(lun), type_(type), flags_(flags) {}
    void Write(std::vector<XmlElement>& elements) const override {
        XmlElement entry("physical-report-entry");
        entry.HexBytes("lun", Bytes(lun_.begin(), lun_.end())).Number("type", type_);
        entry.NumberIf("flags", flags_, 0);
        elements.push_back(entry);
    }

private:
    LunAddress lun_;
    uint8_t type_, flags_;
};

} // namespace

// Lists the entry and also adds a part that can write it as an element; ListPhysicalDevice alone
// does not add the part.
void ArrayController::ReportPhysicalDevice(const LunAddress& lun, uint8_t deviceType,
                                           uint8_t flags) {
    ListPhysicalDevice(lun, deviceType, flags);
    AddPart(std::string(), std::make_shared<ReportEntryPart>(lun, deviceType, flags));
}

void ArrayController::ListPhysicalDevice(const LunAddress& lun, uint8_t deviceType,
                                         uint8_t flags) {
    Bytes entry(kEntrySize, 0);
    std::memcpy(entry.data(), lun.data(), 8);
    entry[16] = deviceType;
    entry[17] = flags;
    physicalReport_.push_back(entry);
}

std::vector<LunAddress> ArrayController::PhysicalReportLuns() const {
    std::vector<LunAddress> luns;
    for (const Bytes& entry : physicalReport_) {
        LunAddress lun{};
        std::memcpy(lun.data(), entry.data(), 8);
        luns.push_back(lun);
    }
    return luns;
}

// Accepts only a reordering of the present entries: with equal counts and each entry matched once,
// none can be lost or doubled. On false the report stays as it was.
bool ArrayController::OrderPhysicalReport(const std::vector<LunAddress>& luns) {
    if (luns.size() != physicalReport_.size()) {
        return false;
    }
    std::vector<Bytes> ordered;
    // Lets entries with the same LUN address each be matched once, in their current order.
    std::vector<bool> taken(physicalReport_.size(), false);
    for (const LunAddress& lun : luns) {
        size_t i = 0;
        while (i < physicalReport_.size() &&
               (taken[i] || std::memcmp(physicalReport_[i].data(), lun.data(), 8) != 0)) {
            ++i;
        }
        if (i == physicalReport_.size()) {
            return false;
        }
        taken[i] = true;
        ordered.push_back(physicalReport_[i]);
    }
    physicalReport_ = ordered;
    return true;
}

void ArrayController::ReportLogicalDevice(const LunAddress& lun, const Bytes& identifier16) {
    Bytes entry(kEntrySize, 0);
    std::memcpy(entry.data(), lun.data(), 8);
    // A shorter identifier leaves zeros behind it, a longer one is cut at 16 bytes, which is all
    // the entry has left.
    std::memcpy(entry.data() + 8, identifier16.data(), std::min<size_t>(identifier16.size(), 16));
    logicalReport_.push_back(entry);
}

void ArrayController::TieReportEntry(const LunAddress& lun, std::shared_ptr<ScsiTarget> target) {
    reportTies_[lun] = target;
}

bool ArrayController::AnswerReport(const ScsiCommand& command, ScsiReply& reply) const {
    // False means this is not a report, with the reply untouched. The size check also covers the
    // reads of bytes 1 and 6 to 9 below.
    if (command.cdb.size() != 12) {
        return false;
    }
    uint8_t opcode = command.cdb[0];
    const std::vector<Bytes>* entries = nullptr;
    uint8_t format = 0;
    if (opcode == CISS_REPORT_PHYSICAL) {
        entries = &physicalReport_;
        format = CISS_REPORT_EXTENDED_PHYSICAL;
    } else if (opcode == CISS_REPORT_LOGICAL || opcode == CISS_REPORT_LOGICAL_SIS) {
        entries = &logicalReport_;
        format = CISS_REPORT_EXTENDED_LOGICAL;
    } else {
        return false;
    }
    if (command.cdb[1] != format || command.direction != DataDirection::In) {
        reply = CheckCondition(SENSE_KEY_ILLEGAL_REQUEST, 0x24, 0x00);
        return true;
    }
    uint32_t allocation = GetBE32(&command.cdb[6]);
    std::vector<Bytes> listed;
    for (const Bytes& entry : *entries) {
        LunAddress lun{};
        std::memcpy(lun.data(), entry.data(), 8);
        // An entry without a tie, or whose target no longer exists, stays listed; only a live
        // target that is not present drops out.
        auto tie = reportTies_.find(lun);
        std::shared_ptr<ScsiTarget> target =
            tie == reportTies_.end() ? nullptr : tie->second.lock();
        if (target && !target->Present()) {
            continue;
        }
        listed.push_back(entry);
    }
    Bytes list(8, 0);
    // Counts the entries without the 8-byte header and before the cut below, so a host with a
    // small buffer learns the full size: 3 entries give 72, even when the allocation is 8 and only
    // the header is returned.
    uint32_t length = static_cast<uint32_t>(listed.size() * kEntrySize);
    list[0] = static_cast<uint8_t>(length >> 24);
    list[1] = static_cast<uint8_t>(length >> 16);
    list[2] = static_cast<uint8_t>(length >> 8);
    list[3] = static_cast<uint8_t>(length);
    for (const Bytes& entry : listed) {
        list.insert(list.end(), entry.begin(), entry.end());
    }
    if (list.size() > allocation) {
        list.resize(allocation);
    }
    reply = ScsiReply();
    reply.data = list;
    // The driver derives the command status: a list shorter than the data
    // area is an underrun with its residual count.
    return true;
}

} // namespace Sim
} // namespace Platform
