// NVMe admin commands, executed on an NVMEDevice. The outcome stays in the
// command's request.
#pragma once

#include "foundation/copy_ptr.h"
#include "platform/types.h"
#include "sysmod/sender_requests.h"
#include "sysmod/transports/transport_devices.h"

namespace Interface {
namespace SysMod {

class NVMECommand {
public:
    // The request and the time-out start at 0.
    NVMECommand() : buffer(Common::copy_ptr<Platform::BYTE>::WithoutBlock()) {}
    virtual ~NVMECommand() = default;
    NVMECommand(const NVMECommand&) = delete;
    NVMECommand& operator=(const NVMECommand&) = delete;

    virtual void PostProcess() {}
    virtual bool Execute(NVMEDevice& device);

    // Copies the time-out into the request, executes, and post-processes on
    // success.
    static bool Send(NVMECommand& command, NVMEDevice& device);

    NVMERequest* GetRequest() { return &request; }
    const NVMERequest* GetRequest() const { return &request; }
    void SetTimeout(Platform::DWORD seconds) { timeout = seconds; }

    const Platform::BYTE* Data() const { return buffer.get(); }

protected:
    // Allocates the command's own buffer of `size` bytes filled with 0x55 and
    // points the request (and command dwords 6 and 7) at it.
    void UseOwnBuffer(Platform::DWORD size);
    void SetDword(int index, Platform::DWORD value);

private:
    NVMERequest request;
    Platform::DWORD timeout = 0;
    Common::copy_ptr<Platform::BYTE> buffer;
};

// GET LOG PAGE of the SMART / health information log (512 bytes).
class NVMEGetLogPage : public NVMECommand {
public:
    NVMEGetLogPage();
};

// IDENTIFY controller (CNS 1, 4,096 bytes).
class NVMEIdentifyController : public NVMECommand {
public:
    NVMEIdentifyController();
};

} // namespace SysMod
} // namespace Interface
