// WriteFlashFBWC (OPERATION_WRITE_FLASH_FBWC): flashes the flash-backed cache
// module of an array controller. The caller's image (ATTR_NAME_BUFFER_ADDRESS,
// ATTR_NAME_BUFFER_SIZE, both required) goes whole in one set command 0x6C,
// parameter 0, byte 9 0, its length in the block's length field; nothing is
// read back. A failed command is recorded in the result.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteFlashFBWC : public Schema::VisitorArrayController,
                       public Core::DeviceOperation,
                       public Core::CapabilityPublisher {
public:
    WriteFlashFBWC();
    ~WriteFlashFBWC() override;
    std::string GetName() const override;
    int32_t GetKind() const override;
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;

    // A file-name class with one empty default instance.
    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// The operation's availability: the controller-status filter, then a family
// with the cache module, its cache supported and installed.
class WriteFlashFBWCFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
