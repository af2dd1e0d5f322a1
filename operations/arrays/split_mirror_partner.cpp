/*
 * Looks up a split mirror's other half by signature, searching down from the controller that owns
 * the given drive; an empty pointer means that no partner was found.
 */
#include "operations/arrays/split_mirror_partner.h"

#include "core/constants/attribute_values.h"
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"
#include "core/devices/device_queries.h"

Common::shared_ptr<Core::Device> FindSplitMirrorPartner(Common::shared_ptr<Core::Device> logicalDrive) {
    if (!logicalDrive || !logicalDrive->HasAttribute(ATTR_NAME_SIGNATURE) ||
        !logicalDrive->HasAttribute(ATTR_NAME_SIGNATURE_OTHER)) {
        return Common::shared_ptr<Core::Device>();
    }
    Common::shared_ptr<Core::Device> controller = FindOwningController(logicalDrive);
    if (!controller) {
        return Common::shared_ptr<Core::Device>();
    }
    typedef Common::pair<std::string, Core::AttributeValue> Criterion;
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Criterion(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_LOGICAL_DRIVE)));
    // The match is one-way: a drive with signature A and other signature B finds the drive whose
    // signature is B, whatever that drive names as its own other half.
    finder.AddAttribute(Criterion(
        ATTR_NAME_SIGNATURE,
        Core::AttributeValue(logicalDrive->GetAttributeText(ATTR_NAME_SIGNATURE_OTHER))));
    return finder.FindFirst(Core::DeviceFinder::SEARCH_DOWN);
}
