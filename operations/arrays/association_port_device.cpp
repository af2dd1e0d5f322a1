/*
 * Describes the association between a port and devices, with name and kind read from one operation
 * table row. Its visit takes no account of the device it is given and answers failure.
 */
#include "operations/arrays/association_port_device.h"

#include "core/constants/attribute_values.h"
#include "schema/operation_table.h"

namespace {

const Schema::OperationClassRow& Row() {
    return Schema::OperationTable::AssociationPortDevice;
}

} // namespace

namespace Operations {

AssociationPortDevice::AssociationPortDevice() : Core::DeviceAssociationOperation("") {}

AssociationPortDevice::~AssociationPortDevice() = default;

std::string AssociationPortDevice::GetName() const {
    return Row().name;
}

int32_t AssociationPortDevice::GetKind() const {
    return Row().kind;
}

Core::OperationReturn AssociationPortDevice::visit(Core::Device&) {
    return Core::OperationReturn(ATTR_VALUE_STATUS_FAILURE);
}

} // namespace Operations
