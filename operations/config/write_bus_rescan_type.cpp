/*
 * Translates one text argument into two process-wide bus-scan flags, and the flags back into a
 * description. visit looks the text up in kRescanTypes and stores the flags of the row it finds;
 * CreateCapability reads the flags and works out which choice they stand for. The two directions
 * are written separately, so a new rescan type needs both a table row and an instance in
 * CreateCapability.
 */
#include "operations/config/write_bus_rescan_type.h"

#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/log.h"
#include "schema/operation_table.h"
#include "sysmod/identification/capability_flags.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteBusRescanType;
}

// One accepted argument text with the values both flags take for it.
struct RescanType {
    const char* value;
    bool allowBusScans;
    bool allowDiscoveryBusScans;
};

// In the order the value is compared.
const RescanType kRescanTypes[] = {
    {ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, true, true},
    {ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, false, false},
    {ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED, true, false},
};

const char* FlagText(bool on) {
    return on ? "Enabled" : "Disabled";
}

Common::shared_ptr<Core::Capability> Instance(const char* value, bool isDefault, bool isCurrent) {
    return Common::shared_ptr<Core::Capability>(
        new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

} // namespace

namespace Operations {

WriteBusRescanType::WriteBusRescanType() : Core::DeviceOperation(Row().passMask) {}

WriteBusRescanType::~WriteBusRescanType() = default;

std::string WriteBusRescanType::GetName() const {
    return Row().name;
}

int32_t WriteBusRescanType::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteBusRescanType::visit(Schema::ModRoot&) {
    // Starts as success; only the argument checks below change it, through the reference they are
    // given.
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(ATTR_NAME_BUS_RESCAN_TYPE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BUS_RESCAN_TYPE, result);
        return result;
    }
    const std::string value = GetArgumentText(ATTR_NAME_BUS_RESCAN_TYPE);
    // Stays null when no row has this exact text, which is how an invalid value is recognised
    // further down.
    const RescanType* match = nullptr;
    for (const RescanType& type : kRescanTypes) {
        if (value == type.value) {
            match = &type;
            break;
        }
    }
    // Both flags come from the same row, so a valid text leaves them in one of the three listed
    // combinations. Without a match neither setter runs.
    if (match != nullptr) {
        Interface::SysMod::SetAllowBusScans(match->allowBusScans);
        Interface::SysMod::SetAllowDiscoveryBusScans(match->allowDiscoveryBusScans);
    } else {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_INVALID, ATTR_NAME_BUS_RESCAN_TYPE, result);
    }
    // The flags are read back through the getters instead of from match, which may be null at this
    // point.
    Common::Log().Printf(1, "Rescan flags updated. AllowBusScans: %s, AllowDiscoveryBusScans: %s",
                         FlagText(Interface::SysMod::GetAllowBusScans()),
                         FlagText(Interface::SysMod::GetAllowDiscoveryBusScans()));
    return result;
}

Common::shared_ptr<Core::Capability>
WriteBusRescanType::CreateCapability(Common::shared_ptr<Core::Device>) {
    // Each flag is read once, so the three instances are judged on the same pair. For example, bus
    // true with discovery false makes DISCOVERY_DISABLED current. The pair false and true fits
    // none of the three, and then no instance is current; visit itself does not store that pair.
    const bool bus = Interface::SysMod::GetAllowBusScans();
    const bool discovery = Interface::SysMod::GetAllowDiscoveryBusScans();
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> rescanClass(new CapabilityClass(
        Core::AttributeValue(ATTR_NAME_BUS_RESCAN_TYPE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
    PublishCapability(*rescanClass,
                      Instance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, false, !bus && !discovery));
    PublishCapability(*rescanClass,
                      Instance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, true, bus && discovery));
    PublishCapability(*rescanClass, Instance(ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED, false,
                                             bus && !discovery));
    PublishCapability(*root, rescanClass);
    return root;
}

} // namespace Operations
