// The scan of one array controller or host bus adapter and the examination of
// its enclosure processors: CheckEnclosure examines every flashable processor
// of every enclosure, then the processors the controller or adapter holds
// outside every enclosure are examined the same way; each supported one is
// counted, recorded in the device collection and the discovery report, and
// its version put in the set the selection of versions to flash prunes
// (gblSepVersions, SelectSepsToFlash). The backplane advisory of the two
// legacy enclosure models may keep an enclosure out of the flash.
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// One examined, supported processor of an enclosure.
struct EnclosureSep {
    float version = 0.0f;
    std::string firmwareText;
    uint8_t upgrade = 0;
    std::string productId;
    std::string displayName;
    std::string wwid;
    std::string uniqueId;
    uint8_t valid = 1;
    std::string box;
    std::string port;
    std::string serial; // its enclosure's serial number, when it has one
};

// One enclosure of a scan.
struct EnclosureEntry {
    std::string port;
    std::string box;
    std::list<EnclosureSep> seps;
    uint8_t supported = 0;
};

// A processor named by its unique id and its WWID (empty when it has none
// worth comparing): one of the scan, or one the flash operation was asked to
// flash.
struct FlashedProcessor {
    std::string uniqueId;
    std::string wwid;
    // The revision it ran when it was chosen to be flashed ("" when not
    // known).
    std::string before;
    std::string serial; // its enclosure's serial number ("" when none)
    std::string product;
};

// The same processor: the same unique id, or the same WWID that names one.
bool SameProcessor(const FlashedProcessor& one, const FlashedProcessor& other);

// The port and box a processor is reached through: its active path's, else
// its own.
void ProcessorPlace(const Common::shared_ptr<Core::Device>& sep, std::string& port, std::string& box);

// The serial number of the enclosure the processor belongs to ("" when it
// is not in one, or the enclosure gives none).
std::string EnclosureSerialOf(const Common::shared_ptr<Core::Device>& sep);

// Whether the processor is named by what it is, whatever its place: a
// WWID that names one (a SAS address, an identification page's designator;
// not an adapter's path and address, which a processor behind a plain
// adapter is named by when its page gives neither), or else its
// enclosure's serial number. A processor that is not is known only by its
// unique id, which holds its place.
bool HasIdentity(const FlashedProcessor& processor);
// The processor among `seps` that is `processor`: by its identity when it
// has one (HasIdentity; its product too, for a serial number), never by its
// place; else by its unique id. Null when none is.
Common::shared_ptr<Core::Device> FindProcessor(const Common::list<Common::shared_ptr<Core::Device>>& seps,
                                               const FlashedProcessor& processor);

// Examines the enclosure's processors into the entry; in a flashing run,
// whether the enclosure is to be flashed.
bool CheckEnclosure(const Common::shared_ptr<Core::Device>& enclosure, EnclosureEntry& entry);

// The scan of one controller or adapter: each enclosure examined by
// CheckEnclosure, then the processors outside every enclosure. `configured`
// is the version the selection prunes with: the last enclosure examined's;
// when it has no record, that of the last one that had one; when none had
// one, that of the processors outside every enclosure. False when nothing is
// to be flashed.
bool ScanProcessors(const Common::shared_ptr<Core::Device>& controller,
                    std::list<EnclosureEntry>& scan, float& configured);

// The scan's processors of a product.
std::vector<FlashedProcessor> ProcessorsOfProduct(const std::list<EnclosureEntry>& scan,
                                                  const std::string& name);

// The display name of an enclosure processor's product id.
std::string EnclosureDisplayName(const std::string& productId);
