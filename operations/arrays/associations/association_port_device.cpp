/*
 * Links a port to its physical drives in one pass. The owning array controller is looked up once
 * and then used twice, as the place to search and as the device through which PortDevicePredicate
 * may query each drive.
 */
#include "operations/arrays/associations/association_port_device.h"

#include "core/constants/association_names.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_queries.h"
#include "operations/arrays/associations/association_predicates.h"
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

Core::OperationReturn AssociationPortDevice::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.GetSharedThis();
    // An empty source is passed on as an empty controller instead of being looked up. The
    // predicate then compares port names, since it has no controller to ask.
    Common::shared_ptr<Core::Device> controller =
        source ? FindOwningArrayController(source) : source;
    PortDevicePredicate attached(ASSOCIATION_PORT_DEVICE, 3, controller);
    AssociateMatching(source, attached, ATTR_VALUE_TYPE_PHYSICAL_DRIVE, controller);
    return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
}

} // namespace Operations
