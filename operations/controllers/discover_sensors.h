// Sensor discovery: when the controller offers the sensor command
// (ATTR_NAME_BMIC_SENSOR_SUPPORTED true), one Schema::Sensor per record of
// its SensorData, numbered by position, and the ASIC, cache and capacitor
// readings copied to the controller (records with a non-zero present word; a
// later record of a location replaces an earlier one).
//
// A fresh sensor is detached (key "xxx") when its identity is asked, so it
// matches no earlier sensor: every run adds its sensors as further children.
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverSensors : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    DiscoverSensors();
    ~DiscoverSensors() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    // Always ATTR_VALUE_STATUS_SUCCESS.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

// Available for any device, without reasons.
class DiscoverSensorsFilter : public Core::NullFilter {};

} // namespace Operations
