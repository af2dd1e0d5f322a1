// WriteResetSEP (OPERATION_WRITE_RESET_SEP): makes one enclosure processor
// activate its deferred microcode with one WRITE BUFFER mode 15 without data.
// No argument is read, nothing is logged or waited for; the command is sent
// whatever the filter would say.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class WriteResetSEP : public Schema::VisitorSEP,
                      public Core::DeviceOperation,
                      public Core::CapabilityPublisher {
public:
    WriteResetSEP();
    ~WriteResetSEP() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::SEP& device) override;

    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

} // namespace Operations

// Behind an array controller FilterControllerStatus first. Then an enclosure
// processor whose product is not flashed with mode 0xEF, is not in the flash
// product table or runs firmware below its product's minimum cannot be
// reset; behind an array controller its controller must pass the reset's own
// firmware rules (named controllers in place of two families).
class WriteResetSEPFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};
