/*
 * Builds short-lived finders for the common searches: upwards for the controller that owns a
 * device, downwards for the devices of one kind. The upward searches share FindUpwardsByTypes,
 * which takes a list of types in order of preference; the downward ones go through FindDevices.
 */
#include "core/devices/device_queries.h"

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_finder.h"

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Criterion;

// The first of the types found at or above the device, each tried only when
// the ones before it were not.
Common::shared_ptr<Core::Device> FindUpwardsByTypes(Common::shared_ptr<Core::Device> device,
                                                    const char* const* types, int count) {
    Core::DeviceFinder finder(device);
    // Each type gets its own walk up to the root, so rank beats distance: with a host bus adapter
    // as parent and an array controller as grandparent, FindOwningController returns the
    // grandparent on the first pass.
    for (int i = 0; i < count; ++i) {
        // Replaces the type set by the pass before. Were both kept, a device would have to be of
        // two types at once.
        finder.AddAttribute(Criterion(ATTR_NAME_TYPE, Core::AttributeValue(types[i])));
        Common::shared_ptr<Core::Device> found = finder.FindFirst(Core::DeviceFinder::SEARCH_UP);
        if (found) {
            return found;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

} // namespace

Common::shared_ptr<Core::Device>
FindOwningArrayController(Common::shared_ptr<Core::Device> device) {
    static const char* const types[] = {ATTR_VALUE_TYPE_ARRAY_CONTROLLER,
                                        ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER};
    // The count must equal the array's length, as the loop reads the entries by it without another
    // check.
    return FindUpwardsByTypes(device, types, 2);
}

Common::shared_ptr<Core::Device> FindOwningController(Common::shared_ptr<Core::Device> device) {
    // The order is the preference; moving an entry changes which controller is returned.
    static const char* const types[] = {ATTR_VALUE_TYPE_ARRAY_CONTROLLER, ATTR_VALUE_TYPE_HBA,
                                        ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER};
    return FindUpwardsByTypes(device, types, 3);
}

Common::list<Common::shared_ptr<Core::Device>> FindDevices(Common::shared_ptr<Core::Device> start,
                                                           const Criterion& criterion) {
    Core::DeviceFinder finder(start);
    finder.AddAttribute(criterion);
    Common::list<Common::shared_ptr<Core::Device>> found;
    finder.FindAll(found, Core::DeviceFinder::SEARCH_DOWN);
    return found;
}

Common::list<Common::shared_ptr<Core::Device>>
FindArrays(Common::shared_ptr<Core::Device> start) {
    return FindDevices(start,
                       Criterion(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_ARRAY)));
}

Common::list<Common::shared_ptr<Core::Device>>
FindLogicalDrives(Common::shared_ptr<Core::Device> start) {
    return FindDevices(
        start, Criterion(ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_LOGICAL_DRIVE)));
}
