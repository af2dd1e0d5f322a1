#include "platform/sim/firmware/machine_state.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/adapters/sas_expander.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace Platform {
namespace Sim {

namespace {

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof(two), "%02X", bytes[i]);
        text += two;
    }
    return text;
}

typedef std::function<void(const std::string& place, ScsiTarget& target)> TargetVisitor;

void VisitExpander(const std::string& prefix, SasExpander& expander, const TargetVisitor& visit,
                   int depth) {
    if (depth > 16) {
        return; // a cascade that loops
    }
    for (uint8_t i = 0; i < expander.PhyCount(); ++i) {
        ExpanderPhy& phy = expander.Phy(i);
        std::string place = prefix + "/X" + Hex(expander.Address().data(), 8) + ":" + std::to_string(i);
        if (phy.target) {
            visit(place, *phy.target);
        }
        if (phy.expander) {
            VisitExpander(place, *phy.expander, visit, depth + 1);
        }
    }
}

// Every firmware part of the machine's array controllers with its place,
// "<adapter path>/CISS:<LUN hex>/<part name>".
void ForEachControllerPart(
    const Machine& machine,
    const std::function<void(const std::string& place, const ControllerFirmwarePart& part)>& visit) {
    for (const std::shared_ptr<Adapter>& adapter : machine.Adapters()) {
        for (const auto& entry : adapter->CissTargets()) {
            if (auto* controller = dynamic_cast<ArrayController*>(entry.second.get())) {
                for (const ControllerFirmwarePart& part : controller->FirmwareParts()) {
                    visit(adapter->Path() + "/CISS:" + Hex(entry.first.data(), entry.first.size()) +
                              "/" + part.name,
                          part);
                }
            }
        }
    }
}

} // namespace

void ForEachScsiTarget(const Machine& machine, const TargetVisitor& visit) {
    for (const std::shared_ptr<Adapter>& adapter : machine.Adapters()) {
        const std::string path = adapter->Path();
        for (const auto& entry : adapter->CissTargets()) {
            if (entry.second) {
                visit(path + "/CISS:" + Hex(entry.first.data(), entry.first.size()), *entry.second);
            }
        }
        for (const SasAttachment& attachment : adapter->SasTargets()) {
            if (attachment.target) {
                visit(path + "/SAS:" + Hex(attachment.address.data(), 8), *attachment.target);
            }
        }
        for (const auto& entry : adapter->ScsiTargets()) {
            if (entry.second) {
                visit(path + "/SCSI:" + std::to_string(std::get<0>(entry.first)) + ":" +
                          std::to_string(std::get<1>(entry.first)) + ":" +
                          std::to_string(std::get<2>(entry.first)),
                      *entry.second);
            }
        }
        for (const auto& entry : adapter->Expanders()) {
            VisitExpander(path + "/PHY" + std::to_string(entry.first), *entry.second, visit, 0);
        }
    }
}

void ForEachSep(const Machine& machine, const std::function<void(const std::string&, Sep&)>& visit) {
    ForEachScsiTarget(machine, [&visit](const std::string& place, ScsiTarget& target) {
        if (auto* sep = dynamic_cast<Sep*>(&target)) {
            visit(place, *sep);
        }
    });
}

std::string SaveSepFirmwareState(const Machine& machine) {
    std::ostringstream out;
    ForEachSep(machine, [&out](const std::string& place, Sep& sep) {
        // The next process is the next power-on: a downloaded image waiting
        // for activation is what the processor runs then.
        const std::string& deferred = sep.Firmware().DeferredRevision();
        out << place << " " << (deferred.empty() ? sep.Firmware().Revision() : deferred) << "\n";
    });
    ForEachControllerPart(machine, [&out](const std::string& place, const ControllerFirmwarePart& part) {
        out << place << " " << part.revision() << "\n";
    });
    return out.str();
}

void ApplySepFirmwareState(Machine& machine, const std::string& state) {
    std::map<std::string, std::string> revisions;
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        // Places hold no blank; a revision may end in blanks ("1.5 "), so the
        // first blank separates.
        size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) {
            continue;
        }
        std::string revision = line.substr(blank + 1);
        if (revision.size() > 4) {
            continue; // an image carries a 4-character revision
        }
        revisions[line.substr(0, blank)] = revision;
    }
    ForEachSep(machine, [&revisions](const std::string& place, Sep& sep) {
        auto found = revisions.find(place);
        if (found == revisions.end() || found->second == sep.Firmware().Revision()) {
            return;
        }
        std::string revision = found->second;
        revision.resize(4, ' ');
        sep.Firmware().Receive(0, BuildFirmwareImage(revision, Bytes()), false, false);
    });
    ForEachControllerPart(machine, [&revisions](const std::string& place,
                                                const ControllerFirmwarePart& part) {
        auto found = revisions.find(place);
        if (found != revisions.end() && found->second != part.revision()) {
            part.install(found->second);
        }
    });
}

} // namespace Sim
} // namespace Platform
