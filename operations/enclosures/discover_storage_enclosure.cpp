#include "operations/enclosures/discover_storage_enclosure.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::DiscoverStorageEnclosure;
}

} // namespace

namespace Operations {

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(Row().passMask) {}

DiscoverStorageEnclosure::~DiscoverStorageEnclosure() = default;

std::string DiscoverStorageEnclosure::GetName() const {
    return Row().name;
}

int32_t DiscoverStorageEnclosure::GetKind() const {
    return Row().kind;
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::ArrayController&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

Core::OperationReturn DiscoverStorageEnclosure::visit(Schema::HostBusAdapter&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations

#include "core/constants/attribute_names.h"
#include "operations/enclosures/models/enclosure_model_names.h"

namespace Operations {

void DiscoverStorageEnclosure::SetEnclosureModelName(Common::shared_ptr<Core::Device> enclosure) {
    const Common::map<std::string, std::string>& table = EnclosureModels::EnclosureModelNameTable();
    std::string name = "Storage Enclosure";
    if (enclosure->HasAttribute(ATTR_NAME_PRODUCT_ID)) {
        auto found = table.FindReadOnly(enclosure->GetAttributeText(ATTR_NAME_PRODUCT_ID));
        if (found == table.end()) {
            found = table.FindReadOnly(EnclosureModelNameFor(enclosure));
        }
        if (found != table.end()) {
            name = found->second;
        }
    }
    enclosure->SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_MARKETING_NAME, name));
}

} // namespace Operations
