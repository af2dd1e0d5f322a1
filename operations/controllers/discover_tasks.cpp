/*
 * Publishes a single surface-scan task below an array controller and derives its state from the
 * delay in the surface-status reply. The task is created before the command is sent and published
 * after it, so a failed command costs only the status attribute.
 */
#include "operations/controllers/discover_tasks.h"

#include "bmic/command_templates.h"
#include "bmic/command_traits.h"
#include "bmic/record_command.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/pair.h"
#include "operations/controllers/controller_reply_fields.h"
#include "schema/array_controller.h"
#include "schema/enclosure/controller_children.h"
#include "schema/operation_table.h"

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverTasks;
}

// Serves both as the identity given to the new task and as its visible name.
const char kSurfaceScan[] = "SurfaceScan";
// Byte offset of a 16-bit value in the surface-status reply.
constexpr std::size_t kSurfaceDelay = 100; // SURFACE_STATUS wSurfaceDelay

void Set(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

} // namespace

namespace Operations {

DiscoverTasks::DiscoverTasks() : Core::DeviceOperation(Row().passMask) {}

DiscoverTasks::~DiscoverTasks() = default;

std::string DiscoverTasks::GetName() const {
    return Row().name;
}

int32_t DiscoverTasks::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverTasks::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverTasksFilter());
}

Core::OperationReturn DiscoverTasks::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // Controllers of another type, or without a type, get no task, and the command is not sent to
    // them.
    if (controller.GetAttributeText(ATTR_NAME_TYPE) != ATTR_VALUE_TYPE_ARRAY_CONTROLLER) {
        return result;
    }
    Schema::Tasks* task = new Schema::Tasks(controller.GetNodeAddress(), kSurfaceScan);
    // Holds the task while the command runs, so it is released properly on every way out.
    Common::shared_ptr<Core::Device> published(task);
    Set(*task, ATTR_NAME_TASK_NAME, kSurfaceScan);
    Set(*task, ATTR_NAME_TASK_TYPE, ATTR_VALUE_TASK_TYPE_SURFACE_SCAN);

    SenseControllerCommand<SenseSurfaceStatusTrait> surface;
    // Takes the command's outcome and is not looked at again, which keeps a failed status query
    // out of the visit's result.
    Core::OperationReturn dropped;
    if (ExecuteAndRecordCommand(surface, controller, dropped)) {
        std::uint16_t delay = ReplyValue<std::uint16_t>(
            surface.Bytes(), static_cast<std::size_t>(surface.GetBuffer().ByteSize()),
            kSurfaceDelay);
        // A delay of 15 gives a running task and 0 a stopped one; after a failed command the task
        // has no status at all.
        Set(*task, ATTR_NAME_TASK_STATUS,
            delay != 0 ? ATTR_VALUE_TASK_STATUS_RUNNING : ATTR_VALUE_TASK_STATUS_STOPPED);
    }
    // Stands outside the test above, so the task appears whether or not its status could be read.
    Core::DevicePublisher::Publish(controller, published);
    return result;
}

} // namespace Operations
