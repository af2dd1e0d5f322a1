// ReadExpandRebuildInfo (OPERATION_READ_EXPAND_REBUILD_INFO): how far a
// logical drive's rebuild, expansion or re-encryption has come, read fresh
// from the controller (the status read bypasses the command cache).
//
// Every perform first removes the five progress attributes (blocks left to
// expand and to rebuild, expand, rebuild and fault-tolerance percent), then
// sends the logical-drive status (0x12). On success it rewrites
// ATTR_NAME_STATUS from the reply and, by that status, writes the progress
// values on the logical drive and copies each into the result:
//   recovering      rebuild percent over ATTR_NAME_BLOCKS_PER_DRIVE, blocks
//                   left, and the fault-tolerance percent when the drives
//                   being rebuilt (replacement map) are at most
//                   ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE (not 0)
//   ready for recovery   rebuild percent 0
//   expanding, re-keying, encryption migration   expand percent over
//                   ATTR_NAME_USEABLE_BLOCKS, blocks left
//   queued for expansion  expand percent 0
// A percentage over 0 blocks is not published (no non-finite text), as the
// logical-drive read does; the blocks left still are.
//
// The filter lets it run only on logical drives with a status, blocks per
// drive and usable blocks, and blocks left to expand or to rebuild.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadExpandRebuildInfo : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    ReadExpandRebuildInfo();
    ~ReadExpandRebuildInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::LogicalDrive& device) override;
};

} // namespace Operations
