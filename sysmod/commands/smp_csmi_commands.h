// The SMP request to an expander (executed on the expander's SCSIDevice) and
// the CSMI pause / resume of background activity (on a CSMIDevice).
#pragma once

#include "platform/types.h"
#include "sysmod/sender_requests.h"
#include "sysmod/transports/transport_devices.h"

namespace Interface {
namespace SysMod {

// The caller fills the request and reads the answer from it.
class SMPCommand {
public:
    SMPCommand() = default;
    virtual ~SMPCommand() = default;

    // SCSIDevice::ExecuteSMP; true when it succeeded with low-level status 0.
    virtual bool Execute(SCSIDevice& device);

    // Clears the low-level status and executes; false whenever the low-level
    // status is then not 0.
    static bool Send(SMPCommand& command, SCSIDevice& device);

    SMPRequest* GetRequest() { return &request; }
    const SMPRequest* GetRequest() const { return &request; }

private:
    SMPRequest request;
};

// The payload every CSMI command carries to its device.
constexpr Platform::DWORD CSMI_PAYLOAD_LENGTH = 8;

class CSMICommand {
public:
    virtual ~CSMICommand() = default;
    virtual bool Execute(CSMIDevice& device, Platform::BYTE* payload) = 0;
};

// Code not 0 pauses, 0 resumes the background activity of the device.
class CSMIPauseResumeActivity : public CSMICommand {
public:
    explicit CSMIPauseResumeActivity(Platform::BYTE code) : code(code) {}

    // Writes the code into payload byte 0 and executes the payload.
    bool Execute(CSMIDevice& device, Platform::BYTE* payload) override;

    // Executes the command with a zeroed 8-byte payload.
    static bool Send(CSMIPauseResumeActivity& command, CSMIDevice& device);

private:
    Platform::BYTE code;
};

} // namespace SysMod
} // namespace Interface
