// SSD caching of logical units: support, version, the RAID levels it serves
// (feature page 1 sub-page 2, or identify feature bytes 6 and 7), the cache
// RAM information sense (opcode 0xC1, byte 1 = 1, parameter 0x30000) into a
// result of the worker's own, and the strip and stripe limits. Idle outside
// array mode; removes nothing.
//
// The limits are taken when wPageLength exceeds 15 and all four double words
// lie inside the 512-byte list; otherwise they stay absent.
#pragma once

#include "operations/controllers/info/worker_support.h"

namespace Schema {
class ArrayController;
}

namespace Operations {

// The process-wide SSD-caching capability flag
// (ATTR_NAME_CAPABILITY_MASK_TESSEL_CACHE_SUPPORT): on when the library
// loads; off reports every controller as not supporting SSD caching.
bool IsTesselCacheSupportOn();
void SetTesselCacheSupportOn(bool on);

void ReadSSDCachingInfo(Schema::ArrayController& controller, const IdentifyReply& identify,
                        const FeaturePageList& featurePages, bool featurePagesSupported);

} // namespace Operations
