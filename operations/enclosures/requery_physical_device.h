// RequeryPhysicalDevice (OPERATION_REQUERY_PHYSICAL_DEVICE): asks the owning array controller to
// query a device afresh with the device-management command (opcode 0x9A, 8 bytes {detail 1,
// specifier}). The specifier is 0xFFFFFFFF for the controller (every device) or a device without
// a device number, else the number's signed decimal as its 32-bit pattern. It takes no
// arguments; the filter refuses devices whose controller does not announce the command.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Operations {

class RequeryPhysicalDeviceFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;
};

class RequeryPhysicalDevice : public Schema::VisitorArrayController,
                              public Schema::VisitorSEP,
                              public Schema::VisitorExpander,
                              public Schema::VisitorPhysicalDrive,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    RequeryPhysicalDevice();
    ~RequeryPhysicalDevice() override;

    std::string GetName() const override;
    int32_t GetKind() const override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The specifier of a device below the controller.
    static std::uint32_t DeviceSpecifier(const Core::Device& device);

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::Expander& device) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& device) override;

private:
    Core::OperationReturn Requery(Core::Device& device, std::uint32_t specifier);
};

} // namespace Operations
