/*
 * Implements the port, sensor and task devices that sit under an array controller. Each
 * constructor stores one identifying value and sets the type attribute; GetKey later joins that
 * value to the owner's key. The key is worked out at each call, so it follows the device's place
 * in the tree and is only meaningful once a parent is set. AcceptOperation hands each device to
 * the visitor type of its own class.
 */
#include "schema/enclosure/controller_children.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/pair.h"
#include "schema/owner_keys.h"

namespace Schema {

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// "xxx" without a parent, else the owning array controller's key + tag + id.
std::string ControllerChildKey(const Core::Device& device, const char* tag, const std::string& id) {
    // This placeholder carries neither tag nor id, so detached devices of all three classes share
    // one key.
    if (!HasParentDevice(device)) {
        return "xxx";
    }
    return OwningArrayControllerKey(device) + tag + id;
}

} // namespace

// ---- Port ----

Port::Port(const std::string&, unsigned char portNumber) : portNumber(portNumber) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PORT));
}

// Only the device part and the number are copied. The forwarding and registry bases are
// default-constructed, so the copy does not take over their state from the other port.
Port::Port(const Port& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Port>(),
      portNumber(other.portNumber) {}

Port::~Port() = default;

bool Port::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    // The cast gives null for an empty pointer or another device class, and both count as not the
    // same. The owning controller is not compared, only the number.
    Port* port = dynamic_cast<Port*>(other.get());
    return port != nullptr && port->portNumber == portNumber;
}

std::string Port::GetKey() const {
    return ControllerChildKey(*this, ",Port:", Common::NumberToString<unsigned int>(portNumber));
}

void Port::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorPort>(*this, result, visitor);
}

// ---- Sensor ----

Sensor::Sensor(const std::string&, Platform::WORD sensorNumber) : sensorNumber(sensorNumber) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_SENSOR));
}

Sensor::Sensor(const Sensor& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Sensor>(),
      sensorNumber(other.sensorNumber) {}

Sensor::~Sensor() = default;

bool Sensor::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    Sensor* sensor = dynamic_cast<Sensor*>(other.get());
    // Comparing keys brings the owning controller in, so equal sensor numbers under different
    // controllers stay distinct.
    return sensor != nullptr && HaveSameKey(*this, *sensor);
}

std::string Sensor::GetKey() const {
    return ControllerChildKey(*this, ",Sensor:", Common::NumberToString<unsigned int>(sensorNumber));
}

void Sensor::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorSensor>(*this, result, visitor);
}

// ---- Tasks ----

Tasks::Tasks(const std::string&, const std::string& taskName) : taskName(taskName) {
    SetAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_TASK));
}

Tasks::Tasks(const Tasks& other)
    : CloneableInherit(other), BMICForwardDevice(), DeviceOperationRegistry<Tasks>(),
      taskName(other.taskName) {}

Tasks::~Tasks() = default;

bool Tasks::IsSameDevice(Common::shared_ptr<Core::Device> other) {
    Tasks* task = dynamic_cast<Tasks*>(other.get());
    return task != nullptr && HaveSameKey(*this, *task);
}

std::string Tasks::GetKey() const {
    // The name enters the key verbatim, so two tasks with the same name under one controller are
    // the same device.
    return ControllerChildKey(*this, ",Task:", taskName);
}

void Tasks::AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    AcceptThrough<VisitorTasks>(*this, result, visitor);
}

} // namespace Schema
