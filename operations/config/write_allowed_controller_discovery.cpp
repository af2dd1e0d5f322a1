/*
 * Replaces the process-wide allow list of controller names, together with its mask type, from the
 * operation's arguments, and describes the choices open to a caller. The setting lives behind the
 * accessors of sysmod/identification and not in the object: visit writes it there, and
 * CreateCapability reads it back to mark instances as current. A description built after a visit
 * therefore reflects that visit, whichever object carried it out. The identification maps must
 * exist before the names can be listed, so CreateCapability makes a lookup first.
 */
#include "operations/config/write_allowed_controller_discovery.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"
#include "sysmod/identification/allowed_controllers.h"
#include "sysmod/identification/controller_identification.h"
#include "sysmod/identification/controller_table_data.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteAllowedControllerDiscovery;
}

Common::shared_ptr<Core::Capability> StringClass(const char* name, const char* cardinality) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(cardinality), Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

Common::shared_ptr<Core::Capability> Instance(const std::string& value, bool isDefault,
                                              bool isCurrent) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

} // namespace

namespace Operations {

WriteAllowedControllerDiscovery::WriteAllowedControllerDiscovery()
    : Core::DeviceOperation(Row().passMask) {}

WriteAllowedControllerDiscovery::~WriteAllowedControllerDiscovery() = default;

std::string WriteAllowedControllerDiscovery::GetName() const {
    return Row().name;
}

int32_t WriteAllowedControllerDiscovery::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteAllowedControllerDiscovery::visit(Schema::ModRoot&) {
    Interface::SysMod::SetAllowedControllerMaskType(GetArgumentText(ATTR_NAME_MASK_TYPE));
    // This is a reference to the shared list itself, so the clear and the inserts below act on it
    // directly. Clearing first makes the operation replace the old names instead of adding to
    // them; with no matching argument the list ends up empty.
    Interface::SysMod::ControllerNameList& names = Interface::SysMod::AllowedControllerNames();
    names.Clear();
    for (auto entry = ArgumentsBegin(); entry != ArgumentsEnd(); ++entry) {
        // An entry is a tag paired with a name and value, so both the tag and the name must match
        // before the value is taken.
        if (entry->first == ACTION_ARGUMENT && entry->second.first == ATTR_NAME_CONTROLLER_NAME) {
            names.Insert(entry->second.second.ToString());
        }
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Capability>
WriteAllowedControllerDiscovery::CreateCapability(Common::shared_ptr<Core::Device>) {
    // Only so that the identification maps exist.
    Interface::SysMod::LookupControllerName(std::string(), std::string());

    Common::shared_ptr<Core::Capability> root(new Core::Capability());

    // A stored text other than ENABLED counts as disabled here, so exactly one of the two
    // instances below is current.
    const bool enabled =
        Interface::SysMod::GetAllowedControllerMaskType() == ATTR_VALUE_MASK_TYPE_ENABLED;
    Common::shared_ptr<Core::Capability> maskClass =
        StringClass(ATTR_NAME_MASK_TYPE, ATTR_VALUE_CARDINALITY_SINGLE);
    PublishCapability(*maskClass, Instance(ATTR_VALUE_MASK_TYPE_DISABLED, true, !enabled));
    PublishCapability(*maskClass, Instance(ATTR_VALUE_MASK_TYPE_ENABLED, false, enabled));
    PublishCapability(*root, maskClass);

    Common::shared_ptr<Core::Capability> nameClass =
        StringClass(ATTR_NAME_CONTROLLER_NAME, ATTR_VALUE_CARDINALITY_MULTIPLE);
    const Interface::SysMod::ControllerNameList& allowed =
        Interface::SysMod::AllowedControllerNames();
    const Common::map<std::string, std::string>& subsystemIds =
        Interface::SysMod::ControllerSubsystemIdMap();
    // The map's value is the controller name and the part that is published; the key only sets the
    // order. Two keys that share a name give two instances, since nothing here filters repeats.
    for (auto it = subsystemIds.Begin(); it != subsystemIds.End(); ++it) {
        PublishCapability(*nameClass, Instance(it->second, false, allowed.Contains(it->second)));
    }
    // The table has no length: a row with vendorId 0 ends it, and a row placed after that one
    // would not be reached.
    for (const Interface::SysMod::ControllerIdentificationRow* row =
             Interface::SysMod::ControllerIdentificationTable();
         row->vendorId != 0; ++row) {
        PublishCapability(*nameClass, Instance(row->controllerName, false, false));
    }
    PublishCapability(*root, nameClass);
    return root;
}

} // namespace Operations
