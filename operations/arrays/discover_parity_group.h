// DiscoverParityGroup (OPERATION_DISCOVER_PARITY_GROUPS): the parity groups of
// a RAID 10 logical drive (one per mirror pair, numbered in the order of the
// pair's lower drive) or of a RAID 50 / 60 / 10 ADM logical drive (one per
// pairing value, its low byte the group number), as children of the logical
// drive, in ascending number. See drive_pairing.h for the pairing table and
// its bounds. Always success.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverParityGroup : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    DiscoverParityGroup();
    ~DiscoverParityGroup() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::LogicalDrive& drive) override;
};

} // namespace Operations
