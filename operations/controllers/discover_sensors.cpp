/*
 * Reads a controller's sensor records and publishes one child device for each, copying selected
 * temperatures to the controller itself. The location code of a record decides both the text shown
 * on the sensor and whether the controller gets a copy. A controller without the sensor command is
 * left unchanged, and the visit still succeeds.
 */
#include "operations/controllers/discover_sensors.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "foundation/any.h"
#include "foundation/pair.h"
#include "operations/controllers/sensor_data.h"
#include "schema/array_controller.h"
#include "schema/enclosure/controller_children.h"
#include "schema/operation_table.h"

namespace {

typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverSensors;
}

const char* LocationText(unsigned char code) {
    // Indexed by the location code, so the order is part of the record format: code 0 is the inlet
    // and code 7 the capacitor.
    static const char* const texts[] = {
        ATTR_VALUE_SENSOR_LOCATION_INLET_AMBIENT, ATTR_VALUE_SENSOR_LOCATION_ASIC,
        ATTR_VALUE_SENSOR_LOCATION_TOP,           ATTR_VALUE_SENSOR_LOCATION_BOTTOM,
        ATTR_VALUE_SENSOR_LOCATION_FRONT,         ATTR_VALUE_SENSOR_LOCATION_BACK,
        ATTR_VALUE_SENSOR_LOCATION_CACHE,         ATTR_VALUE_SENSOR_LOCATION_CAPACITOR};
    // The bound keeps codes from 8 up out of the table and gives them the unknown text.
    return code < 8 ? texts[code] : ATTR_VALUE_SENSOR_LOCATION_UNKNOWN;
}

// The controller attribute a location's reading goes to, or null.
const char* ControllerTemperature(unsigned char code) {
    // The codes are positions in the LocationText table (1 ASIC, 6 cache, 7 capacitor), so the two
    // functions must stay in step.
    switch (code) {
    case 1:
        return ATTR_NAME_CONTROLLER_TEMPERATURE;
    case 6:
        return ATTR_NAME_CACHE_MODULE_TEMPERATURE;
    case 7:
        return ATTR_NAME_SUPERCAP_TEMPERATURE;
    default:
        return nullptr;
    }
}

void Set(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    device.SetAttributeIfNotEmpty(Attribute(name, value), false);
}

} // namespace

namespace Operations {

DiscoverSensors::DiscoverSensors() : Core::DeviceOperation(Row().passMask) {}

DiscoverSensors::~DiscoverSensors() = default;

std::string DiscoverSensors::GetName() const {
    return Row().name;
}

int32_t DiscoverSensors::GetKind() const {
    return Row().kind;
}

Common::shared_ptr<Core::Filter> DiscoverSensors::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new DiscoverSensorsFilter());
}

Core::OperationReturn DiscoverSensors::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> self = controller.GetSharedThis();
    // The support attribute must already be on the controller; when it is missing or not true, no
    // SensorData is created.
    if (!self || !self->IsAttributeTrue(ATTR_NAME_BMIC_SENSOR_SUPPORTED)) {
        return result;
    }
    SensorData sensors(controller.GetSharedThis());
    for (std::uint32_t i = 0; i < sensors.GetSensorCount(); ++i) {
        const SensorData::SensorInfo* record = sensors.GetSensor(i);
        // A missing record ends the walk even if the count promises more; sensors published up to
        // then stay.
        if (record == nullptr) {
            break;
        }
        Schema::Sensor* sensor =
            new Schema::Sensor(controller.GetNodeAddress(), static_cast<Platform::WORD>(i));
        // Takes ownership of the new sensor, while the raw pointer serves for filling it in.
        Common::shared_ptr<Core::Device> published(sensor);
        Set(*sensor, ATTR_NAME_SENSOR_ID,
            Core::AttributeValue(Common::Any(static_cast<unsigned long long>(i))));
        Set(*sensor, ATTR_NAME_SENSOR_LOCATION, LocationText(record->Location()));
        // The sensor gets its reading whatever the present word says; only the copy to the
        // controller below depends on that word.
        Set(*sensor, ATTR_NAME_SENSOR_CURRENT_VALUE, Core::AttributeValue(record->CurrentValue()));
        Set(*sensor, ATTR_NAME_SENSOR_MAX_VALUE_SINCE_POWER_ON,
            Core::AttributeValue(record->MaximumSincePowerOn()));
        const char* temperature = ControllerTemperature(record->Location());
        // Two ASIC records reading 45 and then 50, both present, leave the controller at 50. If
        // the second is not present, 45 stays.
        if (temperature != nullptr && record->ReadingPresent() != 0) {
            Set(*controller.GetSharedThis(), temperature,
                Core::AttributeValue(record->CurrentValue()));
        }
        // The position is the sensor's number, so an unknown location or an absent reading does
        // not keep a record from being published.
        Core::DevicePublisher::Publish(controller, published);
    }
    return result;
}

} // namespace Operations
