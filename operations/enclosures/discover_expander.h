// DiscoverExpander (OPERATION_DISCOVER_EXPANDERS): the SAS expanders behind an array
// controller, under the controller (box index 0xFF) or under their enclosure.
#pragma once

#include "bmic/bmic_device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "sysmod/transports/concrete_devices.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverExpander : public Schema::VisitorArrayController,
                         public Schema::VisitorStorageEnclosure,
                         public Core::DeviceOperation {
public:
    DiscoverExpander();
    ~DiscoverExpander() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;

    // Walks the controller's expanders (kind 5) while the result is success:
    // with a count, only the listed numbers (no box test), else those of the
    // box index. Any identify failure ends the walk and is the result.
    static Core::OperationReturn DiscoverControllerExpanders(
        Core::Device& visited, BMICDevice& bmic, Interface::SysMod::ConcreteSCSIDevice& scsi,
        unsigned char boxIndex, unsigned char count, const Platform::WORD* numbers);
};

// Storage enclosures with a box index and array controllers; nothing else.
class DiscoverExpanderFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
