// A simulated machine with one SCSI-port adapter for the command tests:
// targets at bus 0 by target id, node addresses of them, and the SCSI
// requests the adapter received.
#pragma once

#include "platform/sim/enclosure/sep.h"
#include "platform/sim/machine.h"
#include "sysmod/transports/concrete_devices.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace CommandTests {

using Platform::Sim::Bytes;
using Platform::Sim::LoggedRequest;

constexpr char PORT_PATH[] = "\\\\.\\Scsi3:";

class SimulatedPort : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        adapter = machine->AddAdapter(Platform::Sim::DriverKind::ScsiPort, PORT_PATH);
        Platform::Sim::InstallMachine(machine);
    }
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    // Adds a target at bus 0 and returns its node address.
    std::string Attach(uint8_t target, std::shared_ptr<Platform::Sim::ScsiTarget> device) {
        adapter->AddScsiTarget(0, target, 0, std::move(device));
        return NodeOf(target);
    }
    static std::string NodeOf(uint8_t target) {
        return SenderTests::Node(PORT_PATH, "5", "SCSI:0:" + std::to_string(target) + ":0");
    }

    // The SCSI pass-through requests received, in order.
    std::vector<LoggedRequest> ScsiRequests() const {
        std::vector<LoggedRequest> requests;
        for (const LoggedRequest& request : machine->RequestLog()) {
            if (request.kind == Platform::Sim::RequestKind::ScsiPassThroughDirect) {
                requests.push_back(request);
            }
        }
        return requests;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> adapter;
};

inline std::shared_ptr<Platform::Sim::Sep> MakeSep(const std::string& revision = "1.00") {
    Platform::Sim::ScsiIdentity identity;
    identity.vendor = "VASKSIM";
    identity.product = "ENCLOSURE SEP";
    identity.revision = revision;
    return std::make_shared<Platform::Sim::Sep>(identity);
}

// Big-endian reads of CDB fields.
inline uint32_t CdbBE24(const Bytes& cdb, size_t offset) {
    return (static_cast<uint32_t>(cdb.at(offset)) << 16) | (cdb.at(offset + 1) << 8) |
           cdb.at(offset + 2);
}

} // namespace CommandTests
