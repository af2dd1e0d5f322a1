// WriteFlashBackplanePIC (OPERATION_WRITE_FLASH_BACKPLANE_PIC): writes the
// caller's image (ATTR_NAME_BUFFER_ADDRESS, ATTR_NAME_BUFFER_SIZE) into the
// PIC of a storage enclosure's backplane, whole, in one flash pass-through
// set (0x6C) to the enclosure's owning array controller: parameter (box
// index << 24) | 0x20000, byte 9 0, the box index being ATTR_NAME_BOX_INDEX
// (8 bits; absent reads 0). Offered only where ATTR_NAME_BACKPLANE_PIC_PRESENT
// is TRUE. Image refusals as pass_through_image.h; an enclosure without an
// owning array controller answers ATTR_VALUE_STATUS_FAILURE, unsent.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashBackplanePIC : public Schema::VisitorStorageEnclosure,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    WriteFlashBackplanePIC();
    ~WriteFlashBackplanePIC() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;
    // The address class, then the size class, each with one empty instance.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// Available only when the backplane reports a PIC.
class WriteFlashBackplanePICFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
