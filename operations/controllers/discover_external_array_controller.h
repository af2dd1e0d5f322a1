// External array controller discovery: each device the array controller
// reports as an external array controller (kind 7 of its device map, in map
// order) identified through the array controller with the physical-drive
// identify command and asked directly for its device-identification page,
// then published below the array controller. A failed identify discards that
// controller, ends the walk and is the result; controllers published before
// stay. A failed identification page leaves only its two addresses unset.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverExternalArrayController : public Schema::VisitorArrayController,
                                        public Core::DeviceOperation {
public:
    DiscoverExternalArrayController();
    ~DiscoverExternalArrayController() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

} // namespace Operations
