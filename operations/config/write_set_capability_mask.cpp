/*
 * Applies named text arguments to process-wide switches and publishes those same switches as
 * capabilities. Both directions walk the table from CapabilityMaskSwitches, so the names and the
 * on and off texts that CreateCapability offers are the ones visit accepts. The operation keeps no
 * switch state of its own: visit writes through SetCapabilityMaskSwitch, and CreateCapability asks
 * for the state anew each time it builds the tree.
 */
#include "operations/config/write_set_capability_mask.h"

#include "core/constants/attribute_values.h"
#include "core/operations/filter.h"
#include "schema/operation_table.h"
#include "sysmod/identification/capability_flags.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteSetCapabilityMask;
}

class WriteSetCapabilityMaskFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device>) override {
        return Core::FilterReturn();
    }
};

// The name must match exactly, including case. The result points into the shared switch table, so
// the caller must not free it; null means that no switch has this name, which visit turns into a
// failure.
const Interface::SysMod::CapabilityMaskSwitch* FindSwitch(const std::string& name) {
    const Interface::SysMod::CapabilityMaskSwitch* switches =
        Interface::SysMod::CapabilityMaskSwitches();
    for (size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        if (name == switches[i].name) {
            return &switches[i];
        }
    }
    return nullptr;
}

} // namespace

namespace Operations {

WriteSetCapabilityMask::WriteSetCapabilityMask() : Core::DeviceOperation(Row().passMask) {}

WriteSetCapabilityMask::~WriteSetCapabilityMask() = default;

std::string WriteSetCapabilityMask::GetName() const {
    return Row().name;
}

int32_t WriteSetCapabilityMask::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteSetCapabilityMask::visit(Schema::ModRoot&) {
    // An entry is a tag paired with a switch name and its value. With no entries the loop does
    // nothing and the perform succeeds.
    for (auto entry = ArgumentsBegin(); entry != ArgumentsEnd(); ++entry) {
        if (entry->first != ACTION_ARGUMENT) {
            return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
        }
        const Interface::SysMod::CapabilityMaskSwitch* maskSwitch = FindSwitch(entry->second.first);
        if (maskSwitch == nullptr) {
            return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
        }
        const std::string value = entry->second.second.ToString();
        if (value == maskSwitch->onValue) {
            Interface::SysMod::SetCapabilityMaskSwitch(*maskSwitch, true);
        } else if (value == maskSwitch->offValue) {
            Interface::SysMod::SetCapabilityMaskSwitch(*maskSwitch, false);
        }
    }
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

Common::shared_ptr<Core::Capability>
WriteSetCapabilityMask::CreateCapability(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    const Interface::SysMod::CapabilityMaskSwitch* switches =
        Interface::SysMod::CapabilityMaskSwitches();
    for (size_t i = 0; i < Interface::SysMod::CAPABILITY_MASK_SWITCH_COUNT; ++i) {
        const Interface::SysMod::CapabilityMaskSwitch& entry = switches[i];
        // Read once for both instances below, so that they cannot disagree about the state even if
        // the switch changes while the tree is being built.
        const bool on = Interface::SysMod::IsCapabilityMaskSwitchOn(entry);
        Common::shared_ptr<Core::Capability> maskClass(new CapabilityClass(
            Core::AttributeValue(entry.name), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
            Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
            Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
            Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
        Core::CapabilityPublisher::PublishCapability(
            *maskClass, Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                            Core::AttributeValue(entry.onValue), entry.defaultOn, on)));
        // Both flags are the complement of the on instance, which leaves exactly one default and
        // one current value per class. A switch that defaults to on but is now off gives an on
        // value that is default and not current, and an off value that is current and not default.
        Core::CapabilityPublisher::PublishCapability(
            *maskClass, Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                            Core::AttributeValue(entry.offValue), !entry.defaultOn, !on)));
        Core::CapabilityPublisher::PublishCapability(*root, maskClass);
    }
    return root;
}

Common::shared_ptr<Core::Filter> WriteSetCapabilityMask::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteSetCapabilityMaskFilter());
}

} // namespace Operations
