// DiscoverLogicalDrive (OPERATION_DISCOVER_LOGICAL_DRIVES): the logical drives
// of an array, as its children.
//
// Normally from the list array discovery gave the array (number and OS node
// address of each logical drive, in number order). When the re-enumeration
// was started at this array (the context's source id equals the array's
// ATTR_NAME_UNIQUE_ID), from the set bits of the array's logical-drive map,
// each looked up afresh in the owning controller's logical-device map. A
// logical drive the OS does not show is still created, with an empty node
// address. Always success; no command is sent.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverLogicalDrive : public Schema::VisitorArray, public Core::DeviceOperation {
public:
    DiscoverLogicalDrive();
    ~DiscoverLogicalDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Array& array) override;
};

} // namespace Operations
