// A simulated machine installed for one test, with the command cache and the
// volume map back in their state at load.
#pragma once

#include "platform/sim/machine.h"
#include "platform/sim/scsi_target.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/discovery/storage_volumes.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace DiscoveryTests {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        Interface::SysMod::VolumeMap().Clear();
    }
    void TearDown() override {
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
};

// A device of the peripheral type with the product, vendor "VENDOR",
// revision "0001".
inline std::shared_ptr<Platform::Sim::ScsiDevice> Device(uint8_t type, const std::string& product) {
    Platform::Sim::ScsiIdentity identity;
    identity.peripheralType = type;
    identity.vendor = "VENDOR";
    identity.product = product;
    identity.revision = "0001";
    return std::make_shared<Platform::Sim::ScsiDevice>(identity);
}

inline Interface::SysMod::NodeAddressFields Split(const std::string& node) {
    Interface::SysMod::NodeAddressFields fields;
    Interface::SysMod::SplitNodeAddress(node, fields);
    return fields;
}

template <class List> std::vector<std::string> ToVector(const List& list) {
    std::vector<std::string> out;
    for (const std::string& item : list) {
        out.push_back(item);
    }
    return out;
}

} // namespace DiscoveryTests
