// Model keys and marketing names of enclosures, backplanes and enclosure
// processors, from the SCSI product id (16 characters, blank-padded, as the
// inquiry data carries it). Keys compare as whole texts, blanks included.
#pragma once

#include "core/devices/device.h"
#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Operations {

// The device's model key: the product id folded onto its family's key, the
// I/O-module ids ("IE ", "EE ") onto the internal / external module key only
// under a controller of the array-controller family that has module keys;
// the product id itself when no rule knows it; empty without a product id.
// Serialised by its own process mutex; callable from any thread.
std::string EnclosureModelNameFor(Common::shared_ptr<Core::Device> device);

namespace EnclosureModels {

// The model keys (the family keys that choose the version commands).
extern const char kInternalModuleKey[];
extern const char kExternalModuleKey[];
extern const char kShelfSmallKey[];    // version buffer family, named
extern const char kShelfLargeKey[];    // version buffer family, named
extern const char kShelfDenseKey[];    // version buffer family, not named
extern const char kShelfHighKey[];     // element descriptor family, named (10 characters)
extern const char kSwitchModuleKey[];  // switch and interconnect modules, not named

// Enclosure marketing names by product id or model key (20 rows).
const Common::map<std::string, std::string>& EnclosureModelNameTable();
// Enclosure-processor and switch model names by product id (13 rows).
const Common::map<std::string, std::string>& SEPModelNameTable();

} // namespace EnclosureModels
} // namespace Operations
