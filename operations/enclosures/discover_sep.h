// DiscoverSEP (OPERATION_DISCOVER_SEPS): the enclosure processors behind array controllers
// (under the controller, or under their enclosure) and the kept SEP of an enclosure found
// behind a host bus adapter.
#pragma once

#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "core/operations/filter_return.h"
#include "foundation/shared_ptr.h"
#include "bmic/bmic_device.h"
#include "schema/visitors.h"
#include "sysmod/transports/concrete_devices.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverSEP : public Schema::VisitorArrayController,
                    public Schema::VisitorStorageEnclosure,
                    public Core::DeviceOperation {
public:
    DiscoverSEP();
    ~DiscoverSEP() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& device) override;

    // The component versions of the four enclosure families that report
    // them, read from the SEP itself; nothing sent for other models, and a
    // failed command ends the step silently. Needs ATTR_NAME_PRODUCT_ID.
    static void ReadSESComponentVersions(Common::shared_ptr<Core::Device> sep);
    // ATTR_NAME_MARKETING_NAME by the exact product id; "SEP" otherwise.
    static void SetSEPModelName(Common::shared_ptr<Core::Device> sep);

    // Finds, identifies and publishes under `visited` the SEPs (kind 6 of the
    // controller's device map). Listed mode (each of the first `count`
    // numbers non-zero and in the map): those SEPs, failures skipped; else
    // box mode: every SEP whose box index is `boxIndex`, the first failure
    // ending the walk and being the result. At most 16 numbers are read.
    static Core::OperationReturn DiscoverControllerSEPs(Core::Device& visited, BMICDevice& bmic,
                                                        Interface::SysMod::ConcreteSCSIDevice& scsi,
                                                        unsigned char boxIndex, unsigned char count,
                                                        const Platform::WORD* numbers);
    // Identifies one SEP (opcode 0x15), fills its attributes, versions and
    // model name and publishes it under `visited`; with the box check on, a
    // SEP of another box index is dropped with success.
    static Core::OperationReturn ReadAndPublishSEP(Core::Device& visited,
                                                   Common::shared_ptr<Core::Device> controller,
                                                   BMICDevice& bmic,
                                                   Common::shared_ptr<Core::Device> sep,
                                                   unsigned char boxIndex, bool boxCheck);
};

// Storage enclosures behind a host bus adapter, or with a box index; array
// controllers; nothing else (not applicable).
class DiscoverSEPFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations
