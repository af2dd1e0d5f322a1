/*
 * Pauses or resumes background activity, through BMIC commands on an array controller or through a
 * CSMI request for a device behind a CSMI adapter. The type of the visited device picks the route:
 * the array controller overload sends pause or resume with a hot-plug flag, while the other two
 * share VisitCsmiDevice. Both routes need the state argument and return before sending when it is
 * absent. The filter and the published capability draw the same line between the two kinds of
 * device, so a newly served type has to be added in each place.
 */
#include "operations/flash/write_background_activity.h"

#include "bmic/bmic_command.h"
#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "core/operations/argument_error.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/devices/device_queries.h"
#include "core/operations/filter_return.h"
#include "operations/flash/filter_controller_status.h"
#include "schema/array_controller.h"
#include "schema/drives/drive_devices.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/commands/smp_csmi_commands.h"

#include <cstring>

namespace {

constexpr int32_t kFlashPassMask = 7;
constexpr size_t kCsmiPayloadSize = 32;

// Offers the operation for two separate groups: array controllers, judged by their own status, and
// enclosure processors or drives of the served type behind a CSMI adapter, judged by their owner.
class WriteBackgroundActivityFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict;
        // An array controller is the target itself, so no owner is looked up and
        // FilterControllerStatus gives the whole verdict.
        if (device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
            FilterControllerStatus status;
            return Core::Filter::Apply(status, device);
        }
        Common::shared_ptr<Core::Device> owner = FindOwningController(device);
        const bool servedType =
            device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SEP) ||
            device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_NON_TESSELARRAY_PHYSICAL_DRIVE);
        // The null test has to stay first, as the attribute tests after it dereference the owner.
        // A device without an owner is therefore not applicable, like one behind another kind of
        // controller.
        if (!owner || !owner->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA) ||
            !owner->AttributeEquals(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA) ||
            !servedType) {
            SetUnavailableReason(verdict, ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        }
        return verdict;
    }
};

// Builds an argument description that takes a single string from a closed set; the permitted
// values are the instances a caller then adds with AddInstance.
Common::shared_ptr<Core::Capability> StringClass(const char* name) {
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(name), Core::AttributeValue(ATTR_VALUE_INSTANCE_TYPE_STRING),
        Core::AttributeValue(ATTR_VALUE_CARDINALITY_SINGLE),
        Core::AttributeValue(ATTR_VALUE_ACTION_ABSOLUTE),
        Core::AttributeValue(ATTR_VALUE_INSTANCE_RANGE_CLOSED)));
}

void AddInstance(Core::Capability& owner, const char* value, bool isDefault) {
    Common::shared_ptr<Core::Capability> instance(
        new CapabilityInstance(Core::AttributeValue(value), isDefault, false));
    Core::CapabilityPublisher::PublishCapability(owner, instance);
}

} // namespace

// No data moves; the block's length field still carries the command's buffer
// size (512), which the no-data send takes from the transfer override.
bool SendPauseBackgroundActivity(BMICDevice& controller, uint32_t parameter) {
    // The parameter is the hot-plug flag, 1 or 0, when the call comes from visit.
    NoTransferControllerCommand<PauseBackgroundActivityTrait> pause(
        parameter, 0, PauseBackgroundActivityTrait::Size);
    return SendBmicCommand(pause, controller);
}

// Mirrors the pause with the resume trait; the length again comes from the trait's Size, so each
// command states its own buffer size.
bool SendResumeBackgroundActivity(BMICDevice& controller, uint32_t parameter) {
    NoTransferControllerCommand<ResumeBackgroundActivityTrait> resume(
        parameter, 0, ResumeBackgroundActivityTrait::Size);
    return SendBmicCommand(resume, controller);
}

namespace Operations {

WriteBackgroundActivity::WriteBackgroundActivity() : Core::DeviceOperation(kFlashPassMask) {}

WriteBackgroundActivity::~WriteBackgroundActivity() = default;

std::string WriteBackgroundActivity::GetName() const {
    return OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE;
}

int32_t WriteBackgroundActivity::GetKind() const {
    return Core::DeviceOperation::KIND_WRITE;
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::ArrayController& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(ATTR_NAME_BACKGROUND_ACTIVITY_STATE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                            result);
        return result;
    }
    // An absent argument means 1, the same as the TRUE text that CreateCapability marks as
    // default; the two must stay in step.
    uint32_t hotPlugFlag = 1;
    if (HasArgument(ATTR_NAME_DISABLE_HOTPLUG_EVENTS)) {
        // When the argument is present, the TRUE text alone gives 1; any other text gives 0.
        hotPlugFlag = GetArgumentText(ATTR_NAME_DISABLE_HOTPLUG_EVENTS) ==
                              ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE
                          ? 1
                          : 0;
    }
    // Both texts are matched exactly, so a third value sends neither command. The CSMI route
    // differs: there it pauses.
    const std::string state = GetArgumentText(ATTR_NAME_BACKGROUND_ACTIVITY_STATE);
    if (state == ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE) {
        SendPauseBackgroundActivity(device, hotPlugFlag);
    } else if (state == ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE) {
        SendResumeBackgroundActivity(device, hotPlugFlag);
    }
    return result;
}

// Enclosure processors and the drives below are both handled through their CSMIDevice interface,
// so one shared method serves the two types.
Core::OperationReturn WriteBackgroundActivity::visit(Schema::SEP& device) {
    return VisitCsmiDevice(device);
}

Core::OperationReturn WriteBackgroundActivity::visit(Schema::NonTesselArrayPhysicalDrive& device) {
    return VisitCsmiDevice(device);
}

// The hot-plug argument is not read on this route, which is why CreateCapability leaves it out for
// these devices.
Core::OperationReturn
WriteBackgroundActivity::VisitCsmiDevice(Interface::SysMod::CSMIDevice& device) {
    Core::OperationReturn result(ATTR_VALUE_STATUS_SUCCESS);
    if (!HasArgument(ATTR_NAME_BACKGROUND_ACTIVITY_STATE)) {
        ReportArgumentError(ATTR_VALUE_STATUS_ARGUMENT_MISSING, ATTR_NAME_BACKGROUND_ACTIVITY_STATE,
                            result);
        return result;
    }
    // Resume only for the resume value; any other text pauses.
    const Platform::BYTE code =
        ArgumentEquals(ATTR_NAME_BACKGROUND_ACTIVITY_STATE, ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE)
            ? 0
            : 1;
    // A local array starts with indeterminate bytes, so it is cleared before Execute receives it.
    Platform::BYTE payload[kCsmiPayloadSize];
    std::memset(payload, 0, sizeof(payload));
    // The code is 0 to resume and 1 to pause, so ENABLE gives 0 and DISABLE gives 1.
    Interface::SysMod::CSMIPauseResumeActivity request(code);
    request.Execute(device, payload);
    return result;
}

// Builds a root with one child per argument and the permitted values below each child. The root
// itself carries no name or value.
Common::shared_ptr<Core::Capability>
WriteBackgroundActivity::CreateCapability(Common::shared_ptr<Core::Device> device) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> state = StringClass(ATTR_NAME_BACKGROUND_ACTIVITY_STATE);
    // Neither state is marked as default, in keeping with visit, which refuses a call without this
    // argument.
    AddInstance(*state, ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE, false);
    AddInstance(*state, ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE, false);
    Core::CapabilityPublisher::PublishCapability(*root, state);
    // The test also covers a null device, which gets the state argument alone.
    if (device && device->AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER)) {
        Common::shared_ptr<Core::Capability> hotPlug = StringClass(ATTR_NAME_DISABLE_HOTPLUG_EVENTS);
        AddInstance(*hotPlug, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE, true);
        AddInstance(*hotPlug, ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE, false);
        Core::CapabilityPublisher::PublishCapability(*root, hotPlug);
    }
    return root;
}

// The filter class is local to this source, so code elsewhere can obtain it only through this
// method, as a Core::Filter.
Common::shared_ptr<Core::Filter> WriteBackgroundActivity::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteBackgroundActivityFilter());
}

} // namespace Operations
