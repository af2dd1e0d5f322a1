// Controller model names: the text users see for a controller-name constant.
#pragma once

#include "foundation/map.h"
#include "foundation/shared_ptr.h"

#include <string>

namespace Core {
class Device;
}

// The model text of the controller: the table's row for its
// ATTR_NAME_CONTROLLER_NAME (an empty row text is returned as it is); for a
// name without a row, when the device has both ATTR_NAME_CONTROLLER_VENDOR_ID
// and ATTR_NAME_CONTROLLER_PRODUCT_ID, the trimmed vendor, family
// (ATTR_NAME_FAMILY_ID, when present) and product texts joined by single
// spaces; otherwise "Tessel Array". Changes no attribute.
std::string LookupMarketingName(Core::Device& controller);

// The process-wide model-name table (filled by the first lookup that finds it
// empty; see model_names.def).
const Common::map<std::string, std::string>& MarketingNameTable();
