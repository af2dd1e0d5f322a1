#include "operations/controllers/info/worker_fields.h"

#include "foundation/pair.h"

namespace Operations {
namespace ControllerInfo {
namespace Workers {

void PublishEnabled(Core::AttributeSource& source, const std::string& name, bool enabled) {
    // The TRUE/FALSE text of the name with the other ending.
    std::string text = BooleanValueText(name, true);
    text.resize(text.size() - 5); // "_TRUE"
    PublishTextAttribute(source, name, text + (enabled ? "_ENABLED" : "_DISABLED"));
}

} // namespace Workers
} // namespace ControllerInfo
} // namespace Operations
