#include "operations/enclosures/drive_info/location_and_capacity.h"

#include "core/constants/attribute_values.h"

std::string GetDriveLocationHint(Common::shared_ptr<Core::Device>, Core::Device&) {
    return ATTR_VALUE_LOCATION_HINT_NONE;
}

std::string GetMarketingBlocks(Core::Device&) {
    return std::string();
}
