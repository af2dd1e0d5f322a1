// WriteBackgroundActivity (OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE):
// pauses or resumes background activity. On an array controller it sends the
// pause (0x98) or resume (0x99) controller command with the hot-plug flag; on
// an enclosure processor or a drive behind a CSMI host bus adapter it sends
// the CSMI pause/resume request through the device's own CSMI transport. The
// outcome of the command never changes the operation's result.
#pragma once

#include "core/attributes/capability.h"
#include "core/operations/device_operation.h"
#include "core/operations/filter.h"
#include "schema/visitors.h"

#include <cstdint>
#include <string>

namespace Interface {
namespace SysMod {
class CSMIDevice;
}
} // namespace Interface
class BMICDevice;

namespace Operations {

class WriteBackgroundActivity : public Schema::VisitorArrayController,
                                public Schema::VisitorSEP,
                                public Schema::VisitorNonTesselArrayPhysicalDrive,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    WriteBackgroundActivity();
    ~WriteBackgroundActivity() override;

    std::string GetName() const override;
    int32_t GetKind() const override;

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& device) override;
    Core::OperationReturn visit(Schema::SEP& device) override;
    Core::OperationReturn visit(Schema::NonTesselArrayPhysicalDrive& device) override;

    Common::shared_ptr<Core::Capability>
    CreateCapability(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    // The body the enclosure processor and the drive share.
    Core::OperationReturn VisitCsmiDevice(Interface::SysMod::CSMIDevice& device);
};

} // namespace Operations

// Sends the controller's pause (0x98) or resume (0x99) command with the
// parameter through SendBmicCommand; the outcome is the command's own.
bool SendPauseBackgroundActivity(BMICDevice& controller, uint32_t parameter);
bool SendResumeBackgroundActivity(BMICDevice& controller, uint32_t parameter);
