// ReadDeviceLEDInfo (OPERATION_READ_DEVICE_LED_INFO): which devices of an array controller blink
// their identify LEDs, read fresh from the maintenance state (opcode 0x17, never from the
// command cache). The answer (duration, elapsed part, count and the numbers separated by ",")
// goes on the result only; a failed sense is recorded there. Its filter is the base's.
#pragma once

#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadDeviceLEDInfo : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    ReadDeviceLEDInfo();
    ~ReadDeviceLEDInfo() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
};

} // namespace Operations
