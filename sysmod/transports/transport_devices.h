// The transport interfaces: what a device of the tree offers to the command
// objects that want to reach it. An operation casts its device to the
// interface it needs (dynamic_cast; a device class without that transport
// gives null) and hands the command to it.
#pragma once

#include "platform/types.h"
#include "sysmod/sender_requests.h"

namespace Interface {
namespace SysMod {

class ScsiCommand;
class SMPCommand;
class ATACommand;
class NVMECommand;

// A block read or write of a logical drive, executed on a LogicalIODevice.
// Only the interface exists: no command of this form is built by the library.
class LogicalIOCommand {
public:
    LogicalIOCommand() = default;
    virtual ~LogicalIOCommand() = default;

    LogicalIORequest* GetRequest() { return &request; }

private:
    LogicalIORequest request;
};

class SCSIDevice {
public:
    // True when the request was carried and the SCSI status is GOOD.
    virtual bool ExecuteSCSI(ScsiCommand& command) = 0;
    // A query kept for its place in the interface; nothing calls it and the
    // concrete device answers false.
    virtual bool IsReservedQueryOn() = 0;
    virtual bool RescanBus() = 0;
    virtual ~SCSIDevice() = default;
    virtual bool IsSISExpander() = 0;
    // The sender's result as returned; SMPCommand judges the low-level status.
    virtual bool ExecuteSMP(SMPCommand& command) = 0;
    virtual bool SendSISAPIControl(Platform::BYTE code) = 0;
};

class LogicalIODevice {
public:
    virtual bool Execute(LogicalIOCommand& command) = 0;
    virtual ~LogicalIODevice() = default;
};

class ATADevice {
public:
    virtual bool Execute(ATACommand& command) = 0;
    virtual ~ATADevice() = default;
};

// The payload is 8 bytes; byte 0 is the code.
class CSMIDevice {
public:
    virtual bool Execute(Platform::BYTE* payload) = 0;
    virtual ~CSMIDevice() = default;
};

class NVMEDevice {
public:
    virtual bool Execute(NVMECommand& command) = 0;
    virtual ~NVMEDevice() = default;
};

} // namespace SysMod
} // namespace Interface
