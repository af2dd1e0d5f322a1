// The fixture of the controller command tests: one simulated array
// controller behind an array adapter, its node address and a transport
// device for it, and the controller commands the adapter carried, read from
// the request log (opcode, command block, data bytes returned).
#pragma once

#include "bmic/bmic_device.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/machine.h"
#include "platform/types.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BmicTests {

using Platform::Sim::Bytes;

const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char CONTROLLER_ADDRESS[] = "CISS:0000000000000000";

inline std::string ControllerNode(const std::string& path = ARRAY_PATH) {
    Interface::SysMod::NodeAddressFields fields;
    fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
    fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = path;
    fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "0";
    fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = CONTROLLER_ADDRESS;
    fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
    return Interface::SysMod::JoinNodeAddress(fields);
}

// One controller command as it left the host.
struct Sent {
    uint8_t opcode;
    Bytes block;           // the 10-byte command block
    uint16_t transfer;     // block bytes 7-8
    size_t returned;       // data bytes returned to the host
};

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        adapter = machine->AddAdapter(Platform::Sim::DriverKind::ArrayController, ARRAY_PATH);
        controller = std::make_shared<Platform::Sim::ArrayController>();
        adapter->AddCissTarget(Platform::Sim::LunAddress{}, controller);
        Platform::Sim::InstallMachine(machine);
    }
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    std::vector<Sent> SentCommands() const {
        std::vector<Sent> sent;
        for (const auto& logged : machine->RequestLog()) {
            if (logged.kind != Platform::Sim::RequestKind::CissPassThrough ||
                logged.cdb.size() < 10) {
                continue;
            }
            uint16_t transfer = static_cast<uint16_t>(logged.cdb[7] << 8 | logged.cdb[8]);
            sent.push_back(Sent{logged.cdb[6], Bytes(logged.cdb.begin(), logged.cdb.begin() + 10),
                                transfer, logged.dataInLength});
        }
        return sent;
    }

    std::vector<uint16_t> Transfers() const {
        std::vector<uint16_t> transfers;
        for (const Sent& sent : SentCommands()) {
            transfers.push_back(sent.transfer);
        }
        return transfers;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> adapter;
    std::shared_ptr<Platform::Sim::ArrayController> controller;
};

} // namespace BmicTests
