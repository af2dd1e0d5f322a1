// The firmware state of a machine's enclosure processors and array
// controllers as a text, so that a machine made afresh in a later process
// starts with the revisions an earlier one left: one line per SEP, "<place>
// <revision>", where the place names the adapter path and the SEP's address
// on it; then one line per controller firmware part (its own firmware, a
// cache module), "<adapter path>/CISS:<LUN hex>/<part> <revision>".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"

namespace Platform {
namespace Sim {

class Sep;
class ScsiTarget;

// Calls `visit` for every SCSI target an adapter of the machine reaches
// directly or behind its expanders, with its place (as below).
void ForEachScsiTarget(const Machine& machine,
                       const std::function<void(const std::string& place, ScsiTarget& target)>& visit);

// Calls `visit` for every enclosure processor of the machine with its place:
// "<adapter path>/CISS:<LUN hex>", "/SAS:<address hex>", "/SCSI:b:t:l" or,
// behind expanders, "/PHY<n>/X<expander address>:<phy>...".
void ForEachSep(const Machine& machine, const std::function<void(const std::string& place, Sep& sep)>& visit);

// The revision every enclosure processor (and controller part) of the machine runs at its next
// power-on: a completed deferred download (not activated yet) counts, since
// a later process stands for the machine after a reboot.
std::string SaveSepFirmwareState(const Machine& machine);

// The same text made again and again without walking the machine each time
// (the state file is written after each finished flash): the processors and
// controller parts are taken with their places when it is made, and taken
// anew when the machine's shape (its adapters, and the number of targets and
// expanders on each) has changed since. A device attached to an expander,
// or put in another's place, after that is not seen.
class FirmwareStateText {
public:
    explicit FirmwareStateText(const Machine& machine);
    std::string Text(const Machine& machine);

private:
    static std::vector<const void*> Shape(const Machine& machine);
    void Take(const Machine& machine);

    std::vector<const void*> shape_;
    std::vector<std::pair<std::string, std::shared_ptr<Sep>>> seps_;
    std::vector<std::pair<std::string, ControllerFirmwarePart>> parts_;
};

// The revision of each place the state text names, read as its writer
// meant it: a line is "<place> <revision>", the first blank separating them
// (places hold none; a revision may end in a blank, "1.5 "); a UTF-8
// byte-order mark before the first line is no part of it, CRLF line ends
// read as LF, blanks after a revision's fourth character are not part of it,
// and blank lines are skipped. A line the machine cannot read (a control
// character or a byte-order mark anywhere in it, in the place as in the
// revision: a place holding one would name no device; no blank between
// place and revision, no place, no revision, a revision longer than the
// four characters a processor or controller holds) answers "line N:
// <cause>", and `revisions` holds only the lines before it. Empty when every line reads. Used by the library at
// load and at the machine lock, and by the host's set-up check.
std::string ReadFirmwareState(const std::string& state, std::map<std::string, std::string>& revisions);

// What keeps `text` (an adapter path) from standing in a place of the
// state text: "holds a blank (at column N)", or "holds" and a character a
// line may not hold, as ReadFirmwareState names it; empty when nothing
// does. A machine with such a path would write a state file it cannot read
// back, so its description is refused.
std::string PlaceTextProblem(const std::string& text);

// Gives each enclosure processor and controller part named in the text the
// revision written there (as if an image of that revision had been
// installed); lines naming no device of the machine are passed over. A text
// with a line the machine cannot read changes nothing: the answer is
// ReadFirmwareState's cause ("line N: ..."), empty when the text was applied.
std::string ApplySepFirmwareState(Machine& machine, const std::string& state);

} // namespace Sim
} // namespace Platform
