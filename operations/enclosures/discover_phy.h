// DiscoverPhy (OPERATION_DISCOVER_PHYS): one Schema::Phy child per SAS phy
// that the controller's identify record (opcode 0x15) lists for an
// expander, physical drive, SEP or tape drive, with its link state.
#pragma once

#include "bmic/bmic_device.h"
#include "core/devices/device.h"
#include "core/operations/device_operation.h"
#include "platform/types.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class DiscoverPhy : public Schema::VisitorExpander,
                    public Schema::VisitorPhysicalDrive,
                    public Schema::VisitorSEP,
                    public Schema::VisitorTapeDrive,
                    public Core::DeviceOperation {
public:
    DiscoverPhy();
    ~DiscoverPhy() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Expander& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::TapeDrive& device) override;

    // Identifies the device by number through its own controller interface
    // (the identify failure is the result; no phy then) and publishes phys
    // 0 to wPHYCount - 1, at most 256 (the record's per-phy tables hold 256
    // entries). Link texts and typed values only for an attached phy.
    static Core::OperationReturn DiscoverDevicePhys(Core::Device& device, BMICDevice& bmic,
                                                    Platform::WORD number);
};

} // namespace Operations
