// Firmware-family features and controller limits from the identify reply:
// the RAID capability flags first, then (array mode only) the limits, the
// family features and the hot-plug flag, the encryption status, the PCI
// Express link of three families, the boot-volume flag, (array mode only)
// the path, algorithm and drive limits, and the identity texts and
// revisions. Sends no command of its own.
#pragma once

#include "operations/controllers/info/worker_support.h"

namespace Schema {
class ArrayController;
}

namespace Operations {

void ReadFirmwareFamilyFeatures(Schema::ArrayController& controller, const IdentifyReply& identify,
                                const FeaturePageList& featurePages, bool featurePagesSupported);

} // namespace Operations
