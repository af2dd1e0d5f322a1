/*
 * Switches the process-wide command cache at two levels: as a whole on the root, and per
 * controller path on an array controller. The filter, visit and CreateCapability each branch on
 * the device's type attribute and reach the cache through the same accessors, so they must agree
 * on which device offers which arguments. A controller is known to the cache by its node address,
 * which ControllerPath supplies to all three. The description nests the dependent arguments under
 * the choice that makes them meaningful, mirroring the checks in visit.
 */
#include "operations/config/write_cache_settings.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "schema/array_controller.h"
#include "schema/operation_table.h"
#include "sysmod/cache/cache_switches.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteCacheSettings;
}

// The controller's path as the cache keys it: the node address of its own
// controller-command transport. Empty for any other device.
std::string ControllerPath(Core::Device& device) {
    // The cast also covers callers that pass a device of unknown class: anything but an array
    // controller yields the empty text and no error.
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(&device);
    return controller != nullptr ? controller->GetNodeAddress() : std::string();
}

// Decides by the type attribute, while ControllerPath decides by the C++ class. Callers test this
// first and then ask for the path.
bool IsArrayController(const Core::Device& device) {
    return device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
}

// Decides whether the operation is offered for a device. It holds no state and asks the cache on
// each call, so the answer can change as the cache is switched or sees new paths. A verdict that
// gets no reason is the one for an acceptable device.
class WriteCacheSettingsFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        // The null test has to come first, because the other tests dereference the device. A null
        // device is refused as not applicable.
        if (!device || (!device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_MOD_ROOT) &&
                        !IsArrayController(*device))) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        } else if (IsArrayController(*device)) {
            // The switch is tested before the path, so with the cache off that is the reason
            // given, even for a path the cache has not seen. The root skips both tests; otherwise
            // the cache could not be switched on again from there.
            if (!Interface::SysMod::CacheGetEnabled()) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED);
            } else if (!Interface::SysMod::CacheHasDevice(ControllerPath(*device))) {
                SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED);
            }
        }
        return verdict;
    }
};

Common::shared_ptr<Core::Capability> StringClass(const char* name) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

Common::shared_ptr<Core::Capability> Instance(const char* value, bool isDefault, bool isCurrent) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

} // namespace

namespace Operations {

WriteCacheSettings::WriteCacheSettings() : Core::DeviceOperation(Row().passMask) {}

WriteCacheSettings::~WriteCacheSettings() = default;

std::string WriteCacheSettings::GetName() const {
    return Row().name;
}

int32_t WriteCacheSettings::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteCacheSettings::visit(Core::Device& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_MOD_ROOT)) {
        // Worked out before the presence check but used only after it.
        const bool enable = ArgumentEquals(ATTR_NAME_COMMAND_CACHE, ATTR_VALUE_COMMAND_CACHE_ENABLED);
        if (!HasArgument(ATTR_NAME_COMMAND_CACHE)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_COMMAND_CACHE, result);
        } else if (enable && !HasArgument(ATTR_NAME_DEVICE_CACHE_DEFAULT)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_DEVICE_CACHE_DEFAULT,
                                result);
        } else {
            // Both argument checks lie before this call, so a refused request leaves the switch
            // and the default as they were.
            Interface::SysMod::CacheSetEnabled(enable);
            // The default can be absent here only when switching off. If it is given along with
            // switching off, it is still applied.
            if (HasArgument(ATTR_NAME_DEVICE_CACHE_DEFAULT)) {
                Interface::SysMod::CacheSetDefaultDeviceEnabled(ArgumentEquals(
                    ATTR_NAME_DEVICE_CACHE_DEFAULT, ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED));
            }
        }
    } else if (IsArrayController(device)) {
        const std::string path = ControllerPath(device);
        if (!HasArgument(ATTR_NAME_DEVICE_CACHE)) {
            ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_DEVICE_CACHE, result);
            return result;
        }
        const bool on = ArgumentEquals(ATTR_NAME_DEVICE_CACHE, ATTR_VALUE_DEVICE_CACHE_ENABLED);
        // The path is switched first and its stored responses are dropped afterwards, if asked
        // for.
        Interface::SysMod::CacheSetDeviceEnabled(path, on);
        // A clear request sent together with switching the path off is ignored here. Without the
        // argument the stored responses are kept.
        if (on && ArgumentEquals(ATTR_NAME_CLEAR_DEVICE_CACHE, ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE)) {
            Interface::SysMod::CacheInvalidateDevice(path);
        }
    }
    return result;
}

Common::shared_ptr<Core::Capability>
WriteCacheSettings::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // A null device gets the same empty description as a device of another type.
    if (!device) {
        return root;
    }
    if (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_MOD_ROOT)) {
        const bool cacheOn = Interface::SysMod::CacheGetEnabled();
        const bool defaultOn = Interface::SysMod::CacheGetDefaultDeviceEnabled();
        Common::shared_ptr<Core::Capability> cacheClass = StringClass(ATTR_NAME_COMMAND_CACHE);
        PublishCapability(*cacheClass, Instance(ATTR_VALUE_COMMAND_CACHE_DISABLED, false, !cacheOn));
        // Kept in a variable because the default's class has to be attached to this instance
        // before the instance joins its own class.
        Common::shared_ptr<Core::Capability> enabled =
            Instance(ATTR_VALUE_COMMAND_CACHE_ENABLED, true, cacheOn);
        Common::shared_ptr<Core::Capability> defaultClass =
            StringClass(ATTR_NAME_DEVICE_CACHE_DEFAULT);
        PublishCapability(*defaultClass,
                          Instance(ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED, false, !defaultOn));
        PublishCapability(*defaultClass,
                          Instance(ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED, true, defaultOn));
        // Nested here and not beside the switch, since visit demands the default only when the
        // cache is being enabled.
        PublishCapability(*enabled, defaultClass);
        PublishCapability(*cacheClass, enabled);
        PublishCapability(*root, cacheClass);
    } else if (IsArrayController(*device)) {
        const std::string path = ControllerPath(*device);
        const bool pathOn = Interface::SysMod::CacheIsDeviceEnabled(path);
        Common::shared_ptr<Core::Capability> deviceClass = StringClass(ATTR_NAME_DEVICE_CACHE);
        PublishCapability(*deviceClass, Instance(ATTR_VALUE_DEVICE_CACHE_DISABLED, false, !pathOn));
        Common::shared_ptr<Core::Capability> enabled =
            Instance(ATTR_VALUE_DEVICE_CACHE_ENABLED, true, pathOn);
        if (Interface::SysMod::CacheHasEntries(path)) {
            Common::shared_ptr<Core::Capability> clearClass =
                StringClass(ATTR_NAME_CLEAR_DEVICE_CACHE);
            // Neither choice is current: clearing is a one-time act, not a setting that could be
            // read back. FALSE is the default, so stored responses go only on request.
            PublishCapability(*clearClass, Instance(ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE, true, false));
            PublishCapability(*clearClass, Instance(ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE, false, false));
            PublishCapability(*enabled, clearClass);
        }
        PublishCapability(*deviceClass, enabled);
        PublishCapability(*root, deviceClass);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteCacheSettings::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteCacheSettingsFilter());
}

} // namespace Operations
