// WriteToggleActiveRomImage (OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE): the
// controller switches its active firmware ROM image to the other image it
// holds (controller command 0xFC, no data). Takes no arguments; a failure is
// recorded in the result. Offered on controllers that pass the controller-
// status filter, unless they report ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE.
#pragma once

#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteToggleActiveRomImage : public Schema::VisitorArrayController,
                                  public Core::DeviceOperation {
public:
    WriteToggleActiveRomImage();
    ~WriteToggleActiveRomImage() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;

    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations
