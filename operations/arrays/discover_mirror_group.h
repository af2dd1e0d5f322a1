// DiscoverMirrorGroup (OPERATION_DISCOVER_MIRROR_GROUPS): the mirror groups of
// a RAID 1 / 10 logical drive (two: each data drive not yet a partner goes to
// group 0, its partner to group 1) or of a RAID 1 ADM / 10 ADM logical drive
// (three, from the data drives stacked by pairing value, first in first out:
// each stack's first three drives go to groups 2, 1 and 0), as children of
// the logical drive. A pairing value of 96 or more, a drive count that is not
// a multiple of 3 or a stack short of three drives give no group. See
// drive_pairing.h for the pairing table and its bounds. Always success.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverMirrorGroup : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    DiscoverMirrorGroup();
    ~DiscoverMirrorGroup() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::LogicalDrive& drive) override;
};

} // namespace Operations
