// The visitor interfaces of the device classes: an operation derives from the
// interface of every class it serves, and the device's AcceptOperation hands
// the device over with its own static type. The root's interface,
// Schema::VisitorModRoot, lives with the root in core/devices/mod_root.h.
#pragma once

#include "core/devices/mod_root.h"
#include "core/operations/operation_return.h"

namespace Schema {

#define VASK_SCHEMA_VISITOR(Class)                                                                \
    class Class;                                                                                  \
    class Visitor##Class {                                                                        \
    public:                                                                                       \
        virtual ~Visitor##Class() = default;                                                      \
        virtual Core::OperationReturn visit(Class& device) = 0;                                   \
    };

// Implemented by at least one operation.
VASK_SCHEMA_VISITOR(ArrayController)
VASK_SCHEMA_VISITOR(Array)
VASK_SCHEMA_VISITOR(DriveCage)
VASK_SCHEMA_VISITOR(Expander)
VASK_SCHEMA_VISITOR(HostBusAdapter)
VASK_SCHEMA_VISITOR(LogicalDrive)
VASK_SCHEMA_VISITOR(PhysicalDrive)
VASK_SCHEMA_VISITOR(NonTesselArrayPhysicalDrive)
VASK_SCHEMA_VISITOR(SEP)
VASK_SCHEMA_VISITOR(StorageEnclosure)
VASK_SCHEMA_VISITOR(StorageVolume)
VASK_SCHEMA_VISITOR(TapeDrive)
// Implemented by no operation: such devices are reached only by operations
// that override perform.
VASK_SCHEMA_VISITOR(RemoteVolume)
VASK_SCHEMA_VISITOR(MirrorGroup)
VASK_SCHEMA_VISITOR(ParityGroup)
VASK_SCHEMA_VISITOR(Port)
VASK_SCHEMA_VISITOR(FailedArrayController)
VASK_SCHEMA_VISITOR(ExternalArrayController)
VASK_SCHEMA_VISITOR(DiskExtent)
VASK_SCHEMA_VISITOR(Phy)
VASK_SCHEMA_VISITOR(Sensor)
VASK_SCHEMA_VISITOR(Tasks)

#undef VASK_SCHEMA_VISITOR

// The accept every device class shares: the result starts as
// ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE and becomes the visit's return when
// the operation implements the class's visitor interface.
template <class Visitor, class Class>
void AcceptThrough(Class& device, Core::OperationReturn& result, Core::VisitorDevice& visitor);

} // namespace Schema

#include "core/constants/attribute_values.h"
#include "core/devices/visitor_device.h"

namespace Schema {

template <class Visitor, class Class>
void AcceptThrough(Class& device, Core::OperationReturn& result, Core::VisitorDevice& visitor) {
    result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    Visitor* own = dynamic_cast<Visitor*>(&visitor);
    if (own != nullptr) {
        result = own->visit(device);
    }
}

} // namespace Schema
