/*
 * Writes, removes and tests device attributes for the steps of the logical-drive read; the tests
 * take a shared pointer and answer with empty text or false when it is empty.
 */
#include "operations/arrays/logical_drive_info/reply_fields.h"

namespace Operations {
namespace LogicalDriveInfo {

void Set(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value),
                                  false);
}

// The text is built from the name, so no table is needed: the string ATTR_NAME_X with on true
// gives ATTR_VALUE_X_TRUE, and a name without the prefix just gets the suffix.
void SetFlag(Core::Device& device, const char* name, bool on) {
    std::string value = name;
    const std::string prefix = "ATTR_NAME_";
    if (value.compare(0, prefix.size(), prefix) == 0) {
        value = "ATTR_VALUE_" + value.substr(prefix.size());
    }
    value += on ? "_TRUE" : "_FALSE";
    Set(device, name, Core::AttributeValue(value));
}

void Remove(Core::Device& device, const char* name) {
    device.RemoveAttribute(name);
}

std::string Text(const Common::shared_ptr<Core::Device>& device, const char* name) {
    return device ? device->GetAttributeText(name) : std::string();
}

bool Equals(const Common::shared_ptr<Core::Device>& device, const char* name, const char* text) {
    return device && device->AttributeEquals(name, text);
}

bool Has(const Common::shared_ptr<Core::Device>& device, const char* name) {
    return device && device->HasAttribute(name);
}

} // namespace LogicalDriveInfo
} // namespace Operations
