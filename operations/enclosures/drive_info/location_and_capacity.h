// Two attribute-only services of the drive reads: the drive's place next to
// the system memory on the one controller model whose bays sit at known
// places, and the nominal block count of a drive's advertised size.
#pragma once

#include "core/devices/device.h"
#include "foundation/shared_ptr.h"

#include <string>

// ATTR_VALUE_LOCATION_HINT_NONE, _CLOSEST_TO_MEMORY or _FARTHEST_FROM_MEMORY
// from the controller's name and the drive's ATTR_NAME_BOX / ATTR_NAME_BAY.
std::string GetDriveLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive);

// The nominal block count (decimal) for the drive's ATTR_NAME_TOTAL_BLOCKS
// and ATTR_NAME_BLOCK_SIZE; the empty text when it has no total.
std::string GetMarketingBlocks(Core::Device& drive);
