#include "operations/controllers/discover_sensors.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverSensors;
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

Core::OperationReturn DiscoverSensors::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
