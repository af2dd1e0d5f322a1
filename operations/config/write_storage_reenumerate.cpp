/*
 * Rebuilds part of the device tree to a depth chosen by a text argument and folds the many results
 * into one status. The visit method picks the mode: the logical one steers Device::Reenumerate
 * through the gates of LogicalReenumeratePredicate, the physical one refreshes the device and then
 * runs RediscoverEnclosures, and the remaining case makes the walk with the base predicate.
 * CreateCapability offers the two narrower modes for array controllers alone, while visit itself
 * does not check the device type.
 */
#include "operations/config/write_storage_reenumerate.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device_finder.h"
#include "core/operations/filter.h"
#include "operations/controllers/filters/controller_filters.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteStorageReenumerate;
}

// A null device matches no type, so the predicates and CreateCapability can hand over their
// pointer unchecked.
bool IsType(const Common::shared_ptr<Core::Device>& device, const char* type) {
    return device && device->AttributeEquals(ATTR_NAME_TYPE, type);
}

bool IsArrayOrLogicalDrive(const Common::shared_ptr<Core::Device>& device) {
    return IsType(device, ATTR_VALUE_TYPE_ARRAY) || IsType(device, ATTR_VALUE_TYPE_LOGICAL_DRIVE);
}

// An empty list counts as success: work that produced no results has not failed.
bool AllSucceeded(const Common::list<Core::OperationReturn>& results) {
    for (auto it = results.Begin(); it != results.End(); ++it) {
        if (!it->IsSuccess()) {
            return false;
        }
    }
    return true;
}

class WriteStorageReenumerateFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        FilterControllerStatusNoEncryptionLockoutCheck status;
        return Core::Filter::Apply(status, device);
    }
};

// The physical mode's second step: the controller's storage enclosures
// discovered again, then each one re-enumerated in full.
bool RediscoverEnclosures(Core::Device& controller) {
    // Without a discovery operation on the controller this step is skipped, and the enclosures
    // already in the tree are still re-enumerated.
    Common::shared_ptr<Core::DeviceOperation> discover =
        controller.GetOperation(OPERATION_DISCOVER_STORAGE_ENCLOSURES);
    if (discover) {
        if (!controller.Perform(discover).IsSuccess()) {
            return false;
        }
    }
    Core::DeviceFinder::DeviceList enclosures;
    Core::DeviceFinder finder(controller.GetSharedThis());
    finder.AddAttribute(Common::pair<std::string, Core::AttributeValue>(
        ATTR_NAME_TYPE, Core::AttributeValue(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE)));
    // The search has to follow the discovery, or enclosures that were just added would be missed.
    // The matches are collected into a list first, so the loop does not walk the tree while
    // Reenumerate works on it.
    finder.FindAll(enclosures, Core::DeviceFinder::SEARCH_DOWN);
    bool ok = true;
    for (auto it = enclosures.Begin(); it != enclosures.End(); ++it) {
        Core::Device::ReenumeratePredicate everything;
        if (!AllSucceeded((*it)->Reenumerate(everything))) {
            // The failure is remembered instead of returned, so the remaining enclosures still get
            // their turn: if the second of three fails, the third is processed and the result is
            // false.
            ok = false;
        }
    }
    return ok;
}

} // namespace

namespace Operations {

// The name matters only on a controller. Arrays and logical drives accept any discovery, and other
// types, such as enclosures, refuse whatever the name is.
bool LogicalReenumeratePredicate::AllowDiscover(Common::shared_ptr<Core::Device> device,
                                                const std::string& name) {
    if (IsType(device, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        return name == OPERATION_DISCOVER_ARRAYS;
    }
    return IsArrayOrLogicalDrive(device);
}

bool LogicalReenumeratePredicate::AllowDescend(Common::shared_ptr<Core::Device> device, bool) {
    return IsType(device, ATTR_VALUE_TYPE_ARRAY_CONTROLLER) || IsArrayOrLogicalDrive(device);
}

bool LogicalReenumeratePredicate::AllowWrite(Common::shared_ptr<Core::Device> device,
                                             const std::string&) {
    // AllowDescend ignores its second argument, so the literal has no effect. Sharing the gate
    // keeps write registration in step with descent.
    return AllowDescend(device, true);
}

bool LogicalReenumeratePredicate::AllowRediscovery(Common::shared_ptr<Core::Device> device) {
    return IsArrayOrLogicalDrive(device);
}

WriteStorageReenumerate::WriteStorageReenumerate() : Core::DeviceOperation(Row().passMask) {}

WriteStorageReenumerate::~WriteStorageReenumerate() = default;

std::string WriteStorageReenumerate::GetName() const {
    return Row().name;
}

int32_t WriteStorageReenumerate::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteStorageReenumerate::visit(Core::Device& device) {
    std::string type = ATTR_VALUE_REENUMERATE_TYPE_DEFAULT;
    if (HasArgument(ATTR_NAME_REENUMERATE_TYPE)) {
        type = GetArgumentText(ATTR_NAME_REENUMERATE_TYPE);
    }
    bool ok = true;
    if (type == ATTR_VALUE_REENUMERATE_TYPE_LOGICAL) {
        LogicalReenumeratePredicate logical;
        ok = AllSucceeded(device.Reenumerate(logical));
    } else if (type == ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL) {
        // Both steps run before their outcomes are joined. Writing the calls directly into one &&
        // expression would skip the enclosures whenever the refresh failed.
        const bool refreshed = AllSucceeded(device.Refresh());
        const bool enclosures = RediscoverEnclosures(device);
        ok = refreshed && enclosures;
    } else {
        Core::Device::ReenumeratePredicate everything;
        ok = AllSucceeded(device.Reenumerate(everything));
    }
    return Core::OperationReturn(ok ? ATTR_VALUE_STATUS_SUCCESS : ATTR_VALUE_STATUS_FAILURE);
}

Common::shared_ptr<Core::Capability>
WriteStorageReenumerate::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> typeClass(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_REENUMERATE_TYPE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    PublishCapability(*typeClass,
                      Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                          Core::AttributeValue(ATTR_VALUE_REENUMERATE_TYPE_DEFAULT), true, false)));
    // DEFAULT is published before this test, so a device of another type, or a null one, still
    // gets a class with one value.
    if (IsType(device, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        for (const char* value :
             {ATTR_VALUE_REENUMERATE_TYPE_LOGICAL, ATTR_VALUE_REENUMERATE_TYPE_PHYSICAL}) {
            PublishCapability(*typeClass, Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                                              Core::AttributeValue(value), false, false)));
        }
    }
    PublishCapability(*root, typeClass);
    return root;
}

Common::shared_ptr<Core::Filter> WriteStorageReenumerate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteStorageReenumerateFilter());
}

} // namespace Operations
