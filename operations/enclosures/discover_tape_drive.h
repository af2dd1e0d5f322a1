// DiscoverTapeDrive (OPERATION_DISCOVER_TAPE_DRIVES): the tape drives (and write-once and optical
// devices) among the controller's non-disk devices, published below the drive cage whose numbers
// hold them, else below the controller. The identity comes from the special inquiry (0x92) and
// the identify-physical-drive record (0x15). A failed identify of the controller is recorded
// and publishes nothing; a failed box or inquiry is passed over. A tape whose identify record
// failed shows unknown box and bay and no WWID. Its filter always answers available.
#pragma once

#include "bmic/bmic_device.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverTapeDriveFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

class DiscoverTapeDrive : public Schema::VisitorArrayController,
                          public Schema::VisitorDriveCage,
                          public Core::DeviceOperation {
public:
    DiscoverTapeDrive();
    ~DiscoverTapeDrive() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::DriveCage& device) override;

private:
    Core::OperationReturn DiscoverTapes(Core::Device& device, BMICDevice& transport);
};

} // namespace Operations
