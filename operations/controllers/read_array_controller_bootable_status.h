// Whether an array controller is the first entry of the system ROM's boot
// order: its PCI slot and subsystem id compared with the first entry of the
// boot-order table, published as ATTR_NAME_IS_BOOT_CONTROLLER.
//
// The system-ROM variable service has no back end here, so the boot-order
// table is never available and the filter refuses the operation on every
// array controller (ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED);
// re-enumeration never performs it. The perform is complete all the same.
#pragma once

#include "core/attributes/attribute_source.h"
#include "core/operations/device_operation.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class ReadArrayControllerBootableStatus : public Core::DeviceOperation,
                                          public Schema::VisitorArrayController {
public:
    ReadArrayControllerBootableStatus();
    ~ReadArrayControllerBootableStatus() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    // Always ATTR_VALUE_STATUS_SUCCESS; missing attributes parse as 0.
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
};

} // namespace Operations

// The slot compared with the boot-order entry: on the DURNA family a slot
// text longer than one character loses its last character; the rest is read
// as a decimal byte (modulo 256).
std::uint8_t BootSlotNumber(const std::string& slotText, const std::string& firmwareFamily);

// The filter's test once the boot-order table is available: the controller
// has a slot other than ATTR_VALUE_SLOT_UNKNOWN, a subsystem id and no
// cabinet.
bool IsBootLocationKnown(Core::AttributeSource& controller);
