#include "platform/sim/firmware/machine_state.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/enclosure/sep.h"
#include "platform/sim/firmware/firmware_image.h"
#include "platform/sim/adapters/sas_expander.h"

#include <functional>
#include <map>

namespace Platform {
namespace Sim {

namespace {

// Appends the bytes in upper-case hex digits.
void AppendHex(std::string& text, const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
}

typedef std::function<void(const std::string& place, const std::shared_ptr<ScsiTarget>& target)>
    HeldVisitor;
// Which targets a walk visits (null: every one).
typedef std::function<bool(ScsiTarget& target)> TargetFilter;

bool Wanted(const TargetFilter* wanted, ScsiTarget& target) {
    return wanted == nullptr || (*wanted)(target);
}

// The machine state is made after each finished flash, so the walk builds
// every place in one buffer: `place` holds the prefix on entry and again on
// return.
void VisitExpander(std::string& place, SasExpander& expander, const TargetFilter* wanted,
                   const HeldVisitor& visit, int depth) {
    if (depth > 16) {
        return; // a cascade that loops
    }
    const size_t prefix = place.size();
    place += "/X";
    AppendHex(place, expander.Address().data(), 8);
    place += ':';
    const size_t base = place.size();
    for (uint8_t i = 0; i < expander.PhyCount(); ++i) {
        ExpanderPhy& phy = expander.Phy(i);
        const bool target = phy.target && Wanted(wanted, *phy.target);
        if (!target && !phy.expander) {
            continue;
        }
        place.resize(base);
        place += std::to_string(i);
        if (target) {
            visit(place, phy.target);
        }
        if (phy.expander) {
            VisitExpander(place, *phy.expander, wanted, visit, depth + 1);
        }
    }
    place.resize(prefix);
}

void WalkTargets(const Machine& machine, const TargetFilter* wanted, const HeldVisitor& visit) {
    std::string place;
    for (const std::shared_ptr<Adapter>& adapter : machine.Adapters()) {
        const std::string& path = adapter->Path();
        for (const auto& entry : adapter->CissTargets()) {
            if (entry.second && Wanted(wanted, *entry.second)) {
                place = path + "/CISS:";
                AppendHex(place, entry.first.data(), entry.first.size());
                visit(place, entry.second);
            }
        }
        for (const SasAttachment& attachment : adapter->SasTargets()) {
            if (attachment.target && Wanted(wanted, *attachment.target)) {
                place = path + "/SAS:";
                AppendHex(place, attachment.address.data(), 8);
                visit(place, attachment.target);
            }
        }
        for (const auto& entry : adapter->ScsiTargets()) {
            if (entry.second && Wanted(wanted, *entry.second)) {
                // A device that came back elsewhere keeps its place here.
                const Adapter::ScsiAddress home = adapter->HomeOf(entry.first);
                visit(path + "/SCSI:" + std::to_string(std::get<0>(home)) + ":" + std::to_string(std::get<1>(home)) +
                          ":" + std::to_string(std::get<2>(home)),
                      entry.second);
            }
        }
        for (const auto& entry : adapter->Expanders()) {
            place = path + "/PHY" + std::to_string(entry.first);
            VisitExpander(place, *entry.second, wanted, visit, 0);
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
                    std::string place = adapter->Path() + "/CISS:";
                    AppendHex(place, entry.first.data(), entry.first.size());
                    visit(place + "/" + part.name, part);
                }
            }
        }
    }
}

} // namespace

void ForEachScsiTarget(const Machine& machine,
                       const std::function<void(const std::string& place, ScsiTarget& target)>& visit) {
    WalkTargets(machine, nullptr,
                [&visit](const std::string& place, const std::shared_ptr<ScsiTarget>& target) {
                    visit(place, *target);
                });
}

namespace {

bool IsSep(ScsiTarget& target) {
    return dynamic_cast<Sep*>(&target) != nullptr;
}

} // namespace

void ForEachSep(const Machine& machine, const std::function<void(const std::string&, Sep&)>& visit) {
    const TargetFilter isSep = IsSep;
    WalkTargets(machine, &isSep,
                [&visit](const std::string& place, const std::shared_ptr<ScsiTarget>& target) {
                    visit(place, static_cast<Sep&>(*target));
                });
}

std::string SaveSepFirmwareState(const Machine& machine) {
    return FirmwareStateText(machine).Text(machine);
}

FirmwareStateText::FirmwareStateText(const Machine& machine) {
    Take(machine);
}

std::vector<const void*> FirmwareStateText::Shape(const Machine& machine) {
    std::vector<const void*> shape;
    for (const std::shared_ptr<Adapter>& adapter : machine.Adapters()) {
        shape.push_back(adapter.get());
        for (size_t size : {adapter->CissTargets().size(), adapter->SasTargets().size(),
                            adapter->ScsiTargets().size(), adapter->Expanders().size()}) {
            shape.push_back(reinterpret_cast<const void*>(size));
        }
    }
    return shape;
}

void FirmwareStateText::Take(const Machine& machine) {
    shape_ = Shape(machine);
    seps_.clear();
    parts_.clear();
    const TargetFilter isSep = IsSep;
    WalkTargets(machine, &isSep, [this](const std::string& place, const std::shared_ptr<ScsiTarget>& target) {
        seps_.emplace_back(place, std::static_pointer_cast<Sep>(target));
    });
    ForEachControllerPart(machine, [this](const std::string& place, const ControllerFirmwarePart& part) {
        parts_.emplace_back(place, part);
    });
}

std::string FirmwareStateText::Text(const Machine& machine) {
    if (Shape(machine) != shape_) {
        Take(machine);
    }
    std::string out;
    for (const auto& held : seps_) {
        // The next process is the next power-on: a downloaded image waiting
        // for activation is what the processor runs then.
        const FirmwareStore& firmware = held.second->Firmware();
        out += held.first;
        out += ' ';
        out += firmware.DeferredRevision().empty() ? firmware.Revision() : firmware.DeferredRevision();
        out += '\n';
    }
    for (const auto& held : parts_) {
        out += held.first;
        out += ' ';
        out += held.second.revision();
        out += '\n';
    }
    return out;
}

namespace {

// The most characters a revision holds: an image's, and a controller's
// firmware, carry four; a cache module's number fits in fewer.
constexpr size_t kRevisionCharacters = 4;

// UTF-8's byte-order mark: an editor on another system may begin the file
// with it.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = 3;

// The first character of the line that no place or revision holds: a C0
// control character (NUL, tab, CR, ...), DEL, a C1 control character
// (U+0080..U+009F in UTF-8) or a byte-order mark. Answers its name and
// column (counted in bytes from 1), with its offset in `at`; empty when
// there is none. Such a character is invisible in an editor, and a place
// holding one would name no device: the line is refused rather than passed
// over as another machine's.
std::string UnreadableCharacter(const std::string& line, size_t& at) {
    for (at = 0; at < line.size(); ++at) {
        const uint8_t byte = static_cast<uint8_t>(line[at]);
        const uint8_t next = at + 1 < line.size() ? static_cast<uint8_t>(line[at + 1]) : 0;
        const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            std::string name = c1 ? "a control character (U+00" : "a control character (0x";
            AppendHex(name, c1 ? &next : &byte, 1);
            return name + " at column " + std::to_string(at + 1) + ")";
        }
        if (line.compare(at, kByteOrderMarkSize, kByteOrderMark) == 0) {
            return "a byte-order mark (EF BB BF at column " + std::to_string(at + 1) +
                   "; one is read only before the first line)";
        }
    }
    return std::string();
}

// What keeps a line of the state text from being read; empty when it reads
// (`place` and `revision` then hold it).
std::string LineProblem(const std::string& line, std::string& place, std::string& revision) {
    // Places hold no blank and a revision may end in one ("1.5 "): the
    // first blank separates.
    const size_t blank = line.find(' ');
    size_t at = 0;
    const std::string character = UnreadableCharacter(line, at);
    if (!character.empty()) {
        return (blank == std::string::npos || at < blank ? "the place holds " : "the revision holds ") +
               character;
    }
    if (blank == std::string::npos) {
        return "no blank between the place and the revision";
    }
    if (blank == 0) {
        return "no place before the revision";
    }
    place = line.substr(0, blank);
    revision = line.substr(blank + 1);
    // Blanks a hand or another tool added after the four characters.
    if (revision.size() > kRevisionCharacters &&
        revision.find_first_not_of(' ', kRevisionCharacters) == std::string::npos) {
        revision.resize(kRevisionCharacters);
    }
    if (revision.find_first_not_of(' ') == std::string::npos) {
        return "no revision after the place";
    }
    if (revision.size() > kRevisionCharacters) {
        return "the revision is " + std::to_string(revision.size()) + " characters long; the machine holds " +
               std::to_string(kRevisionCharacters);
    }
    return std::string();
}

} // namespace

std::string PlaceTextProblem(const std::string& text) {
    const size_t blank = text.find(' ');
    size_t at = 0;
    const std::string character = UnreadableCharacter(text, at);
    if (blank != std::string::npos && (character.empty() || blank < at)) {
        return "holds a blank (at column " + std::to_string(blank + 1) + ")";
    }
    return character.empty() ? std::string() : "holds " + character;
}

std::string ReadFirmwareState(const std::string& state, std::map<std::string, std::string>& revisions) {
    size_t number = 0;
    // A byte-order mark before the first line is the writer's (an editor
    // that marks its UTF-8 files): read as no part of the line.
    const size_t start = state.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0 ? kByteOrderMarkSize : 0;
    for (size_t at = start; at < state.size();) {
        size_t end = state.find('\n', at);
        if (end == std::string::npos) {
            end = state.size();
        }
        std::string line = state.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back(); // written on a system whose lines end in CR LF
        }
        if (line.find_first_not_of(' ') == std::string::npos) {
            continue;
        }
        std::string place;
        std::string revision;
        const std::string problem = LineProblem(line, place, revision);
        if (!problem.empty()) {
            return "line " + std::to_string(number) + ": " + problem;
        }
        revisions[place] = revision;
    }
    return std::string();
}

std::string ApplySepFirmwareState(Machine& machine, const std::string& state) {
    std::map<std::string, std::string> revisions;
    const std::string problem = ReadFirmwareState(state, revisions);
    if (!problem.empty()) {
        return problem;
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
    return std::string();
}

} // namespace Sim
} // namespace Platform
