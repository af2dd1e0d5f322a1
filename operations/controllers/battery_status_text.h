// The cache module's battery state from the cache configuration sense.
#pragma once

#include "dictionary/records.h"
#include "foundation/copy_ptr.h"

#include <string>

// The first rule that applies: no battery (wBatteryCount, offset 40) or no
// board (bBoardPresent, 210): the empty text; wFailedBatteries (208) not 0:
// ATTR_VALUE_BATTERY_STATUS_FAILED; the set bits of wBatteryStatus (42) equal
// the count: ATTR_VALUE_BATTERY_STATUS_OK; otherwise
// ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED. Fields the reply does not
// cover count as 0.
std::string BatteryStatusText(const Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS>& reply);
