/*
 * Maps a controller's name attribute to the model text shown to users, and builds a text from its
 * identity attributes when the table has no row. The table is created and filled on first use, so
 * callers need no set-up step.
 */
#include "operations/controllers/marketing_name.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "foundation/conversions.h"
#include "platform/process/process_objects.h"

namespace {

Common::map<std::string, std::string>& Table() {
    // The static pointer is initialised once, on the first call, so later calls return the same
    // table.
    static Common::map<std::string, std::string>* table =
        Platform::MakeProcessObject<Common::map<std::string, std::string>>();
    return *table;
}

void FillTable() {
// Each row of the included list expands to one Insert call through this macro, so new models are
// added there and not here.
#define VASK_MODEL_NAME(key, text) Table().Insert(key, text);
#include "operations/controllers/model_names.def"
#undef VASK_MODEL_NAME
}

} // namespace

const Common::map<std::string, std::string>& MarketingNameTable() {
    if (Table().empty()) {
        FillTable();
    }
    return Table();
}

std::string LookupMarketingName(Core::Device& controller) {
    const Common::map<std::string, std::string>& table = MarketingNameTable();
    std::string result = "Tessel Array";
    if (!controller.HasAttribute(ATTR_NAME_CONTROLLER_NAME)) {
        return result;
    }
    auto row = table.Find(controller.GetAttributeText(ATTR_NAME_CONTROLLER_NAME));
    // A row wins even when its text is empty; the identity attributes are tried only when there is
    // no row.
    if (row != table.End()) {
        return row->second;
    }
    if (controller.HasAttribute(ATTR_NAME_CONTROLLER_VENDOR_ID) &&
        controller.HasAttribute(ATTR_NAME_CONTROLLER_PRODUCT_ID)) {
        result = Common::TrimString(controller.GetAttributeText(ATTR_NAME_CONTROLLER_VENDOR_ID));
        if (controller.HasAttribute(ATTR_NAME_FAMILY_ID)) {
            result += " " + Common::TrimString(controller.GetAttributeText(ATTR_NAME_FAMILY_ID));
        }
        result += " " + Common::TrimString(controller.GetAttributeText(ATTR_NAME_CONTROLLER_PRODUCT_ID));
    }
    return result;
}
