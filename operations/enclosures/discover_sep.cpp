#include "operations/enclosures/discover_sep.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverSEP;
}

} // namespace

namespace Operations {

DiscoverSEP::DiscoverSEP() : Core::DeviceOperation(Row().passMask) {}

DiscoverSEP::~DiscoverSEP() = default;

std::string DiscoverSEP::GetName() const {
    return Row().name;
}

int32_t DiscoverSEP::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverSEP::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverSEP::visit(Schema::StorageEnclosure&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
