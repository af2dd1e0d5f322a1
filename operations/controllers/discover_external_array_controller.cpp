#include "operations/controllers/discover_external_array_controller.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverExternalArrayController;
}

} // namespace

namespace Operations {

DiscoverExternalArrayController::DiscoverExternalArrayController()
    : Core::DeviceOperation(Row().passMask) {}

DiscoverExternalArrayController::~DiscoverExternalArrayController() = default;

std::string DiscoverExternalArrayController::GetName() const {
    return Row().name;
}

int32_t DiscoverExternalArrayController::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverExternalArrayController::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
