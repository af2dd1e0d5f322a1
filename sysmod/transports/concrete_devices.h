// The concrete transport devices: each holds the node address of its device
// (a copy of the one given at construction) and hands every command's request
// with it to the command cache's entry point (sysmod/cache/command_cache.h).
//
// When the command-timing flag is on (IsCommandTimingOn) the executes write
// one line per command at level mask 1, after the command returned, whatever
// its result: "SCSI Command 0x%02X took %s seconds" (CDB byte 0), "SMP Command
// 0x%02X took %s seconds" (the request's function byte after the send),
// "Logical IO Command took %s seconds", "ATA Command took %s seconds", "CSMI
// Command took %s seconds", "NVME Command took %s seconds". The bus rescan and
// the SIS adapter control write none.
#pragma once

#include "sysmod/transports/transport_devices.h"

#include <string>

namespace Interface {
namespace SysMod {

class ConcreteSCSIDevice : public SCSIDevice {
public:
    explicit ConcreteSCSIDevice(const std::string& nodeAddress) : nodeAddress(nodeAddress) {}
    ~ConcreteSCSIDevice() override = default;

    bool ExecuteSCSI(ScsiCommand& command) override;
    bool IsReservedQueryOn() override { return false; }
    bool RescanBus() override;
    bool IsSISExpander() override;
    bool ExecuteSMP(SMPCommand& command) override;
    bool SendSISAPIControl(Platform::BYTE code) override;

    const std::string& GetNodeAddress() const { return nodeAddress; }

private:
    std::string nodeAddress;
};

class ConcreteLogicalIODevice : public LogicalIODevice {
public:
    explicit ConcreteLogicalIODevice(const std::string& nodeAddress) : nodeAddress(nodeAddress) {}
    ~ConcreteLogicalIODevice() override = default;

    // True when the request was carried and its low-level status is 0.
    bool Execute(LogicalIOCommand& command) override;

private:
    std::string nodeAddress;
};

class ConcreteATADevice : public ATADevice {
public:
    explicit ConcreteATADevice(const std::string& nodeAddress) : nodeAddress(nodeAddress) {}
    ~ConcreteATADevice() override = default;

    bool Execute(ATACommand& command) override;

private:
    std::string nodeAddress;
};

class ConcreteCSMIDevice : public CSMIDevice {
public:
    explicit ConcreteCSMIDevice(const std::string& nodeAddress) : nodeAddress(nodeAddress) {}
    ~ConcreteCSMIDevice() override = default;

    bool Execute(Platform::BYTE* payload) override;

private:
    std::string nodeAddress;
};

class ConcreteNVMEDevice : public NVMEDevice {
public:
    explicit ConcreteNVMEDevice(const std::string& nodeAddress) : nodeAddress(nodeAddress) {}
    ~ConcreteNVMEDevice() override = default;

    bool Execute(NVMECommand& command) override;

private:
    std::string nodeAddress;
};

} // namespace SysMod
} // namespace Interface
