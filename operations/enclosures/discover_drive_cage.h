// DiscoverDriveCage (OPERATION_DISCOVER_DRIVE_CAGES): one drive cage per (box index, high byte)
// pair of a storage enclosure, from the controller's bus parameters of that box (opcode 0x65,
// parameter high byte x 256 + box index). A pair whose sense fails gives no cage and nothing is
// recorded; the visit always succeeds. A cage found again (same box index, high byte and port)
// keeps its node and takes the new attributes. Its filter is the base's.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverDriveCage : public Schema::VisitorStorageEnclosure, public Core::DeviceOperation {
public:
    DiscoverDriveCage();
    ~DiscoverDriveCage() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
};

} // namespace Operations
