// The controller transport devices.
//
// BMICDevice is what a controller command is executed through: the drive
// maxima of the controller, one execution of a request, and the reply sizes
// learned per opcode. The array controller's own is ConcreteBMICDevice; every
// device below a controller is a BMICForwardDevice, which passes each call to
// its parent until a ConcreteBMICDevice answers.
#pragma once

#include "foundation/map.h"
#include "platform/types.h"
#include "sysmod/scsi_status.h"

#include <string>

class BmicCommand;

class BMICDevice {
public:
    virtual Platform::WORD GetMaxLogicalDrives() = 0;
    virtual Platform::WORD GetMaxPhysicalDrives() = 0;
    // Executes the command's request once.
    virtual bool Execute(BmicCommand& command) = 0;
    // The learned reply size of the request's opcode; 0 when none.
    virtual Platform::DWORD GetTransferSize(const Interface::SysMod::TransportRequest& request) = 0;
    virtual void SetTransferSize(const Interface::SysMod::TransportRequest& request,
                                 Platform::DWORD size) = 0;
    virtual ~BMICDevice();
};

// The controller's own transport: its node address, its drive maxima and the
// reply sizes learned per opcode (every command of an opcode shares one
// entry, whatever its parameter or unit bytes; entries never shrink or go).
class ConcreteBMICDevice : public BMICDevice {
public:
    ConcreteBMICDevice(const std::string& nodeAddress, Platform::WORD maxLogicalDrives,
                       Platform::WORD maxPhysicalDrives);
    ~ConcreteBMICDevice() override;

    Platform::WORD GetMaxLogicalDrives() override { return maxLogicalDrives; }
    Platform::WORD GetMaxPhysicalDrives() override { return maxPhysicalDrives; }
    // Through the command cache with the command's bypass and no-store flags;
    // true when the send succeeded and the SCSI status is 0. With command
    // timing on, writes "BMIC Opcode 0x%02X took %s seconds" at mask 0x10
    // (cache answers included).
    bool Execute(BmicCommand& command) override;
    // An opcode never seen is entered with 0.
    Platform::DWORD GetTransferSize(const Interface::SysMod::TransportRequest& request) override;
    void SetTransferSize(const Interface::SysMod::TransportRequest& request,
                         Platform::DWORD size) override;

    const std::string& GetNodeAddress() const { return nodeAddress; }

private:
    std::string nodeAddress;
    Platform::WORD maxLogicalDrives;
    Platform::WORD maxPhysicalDrives;
    Common::map<unsigned char, unsigned int> learnedSizes;
};

// The transport of every device below a controller. The object must belong
// to a Core::Device; each call goes to the parent's BMICDevice. Detached, or
// below a parent that is no BMICDevice (a host bus adapter, a failed
// controller, the root), it answers 0, false or nothing.
class BMICForwardDevice : public BMICDevice {
public:
    ~BMICForwardDevice() override;

    Platform::WORD GetMaxLogicalDrives() override;
    Platform::WORD GetMaxPhysicalDrives() override;
    bool Execute(BmicCommand& command) override;
    Platform::DWORD GetTransferSize(const Interface::SysMod::TransportRequest& request) override;
    void SetTransferSize(const Interface::SysMod::TransportRequest& request,
                         Platform::DWORD size) override;
};
