/*
 * Thin adapters between the drive steps and a device's attributes. The setters wrap a name and a
 * value in the pair the device takes, and the controller tests check the pointer first, so a null
 * controller gives an empty text or false instead of being dereferenced. SetBoolean writes through
 * SetDirect, so false is stored as a value of its own and not left absent.
 */
#include "operations/enclosures/drive_info/drive_visit.h"

#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "operations/controllers/info/controller_info_inputs.h"

namespace Operations {
namespace DriveInfo {

void SetIfNotEmpty(Core::Device& device, const std::string& name, const Core::AttributeValue& value) {
    device.SetAttributeIfNotEmpty(Common::pair<std::string, Core::AttributeValue>(name, value), false);
}

void SetDirect(Core::Device& device, const std::string& name, const Core::AttributeValue& value) {
    device.SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
}

void SetBoolean(Core::Device& device, const std::string& name, bool value) {
    SetDirect(device, name, Core::AttributeValue(ControllerInfo::BooleanValueText(name, value)));
}

std::string ControllerText(const Common::shared_ptr<Core::Device>& controller,
                           const std::string& name) {
    // No controller and no attribute give the same empty text; a caller that must tell them apart
    // has to test the pointer.
    return controller ? controller->GetAttributeText(name) : std::string();
}

bool ControllerEquals(const Common::shared_ptr<Core::Device>& controller, const std::string& name,
                      const std::string& text) {
    return controller && controller->AttributeEquals(name, text);
}

bool ControllerTrue(const Common::shared_ptr<Core::Device>& controller, const std::string& name) {
    return controller && controller->IsAttributeTrue(name);
}

std::string TrimmedText(const DriveFields& fields, std::size_t offset, std::size_t width) {
    return Common::TrimString(fields.TextAt(offset, width));
}

} // namespace DriveInfo
} // namespace Operations
