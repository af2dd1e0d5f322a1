#include "operations/config/write_cache_settings.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::WriteCacheSettings;
}

} // namespace

namespace Operations {

WriteCacheSettings::WriteCacheSettings() : Core::DeviceOperation(Row().passMask) {}

WriteCacheSettings::~WriteCacheSettings() = default;

std::string WriteCacheSettings::GetName() const {
    return Row().name;
}

int32_t WriteCacheSettings::GetKind() const {
    return Row().kind;
}

Core::OperationReturn WriteCacheSettings::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
