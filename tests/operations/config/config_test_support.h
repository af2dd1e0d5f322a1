// Shared pieces of the configuration-operation tests: a capability tree as
// lines, and a debug-log stream of level 1 kept for the whole test process.
#pragma once

#include "core/attributes/capability.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/mod_root.h"
#include "foundation/log.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/machine.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/node_address.h"
#include "tests/support/memory_stream.h"

#include <memory>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ConfigTests {

// One line per class and instance, depth-first in publishing order:
// "class NAME" for a class, "  VALUE [default] [current]" for an instance,
// indented two blanks per level.
inline void Flatten(Core::Capability& node, const std::string& indent,
                    const std::string& className, std::vector<std::string>& lines) {
    for (auto it = node.InstancesBegin(); it != node.InstancesEnd(); ++it) {
        Core::Capability& child = **it;
        const std::string name = child.GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
        if (!name.empty()) {
            lines.push_back(indent + "class " + name);
            Flatten(child, indent + "  ", name, lines);
        } else {
            std::string line = indent + child.GetAttributeText(className);
            if (child.AttributeEquals(ATTR_NAME_DEFAULT_VALUE, ATTR_VALUE_DEFAULT_VALUE_TRUE)) {
                line += " default";
            }
            if (child.AttributeEquals(ATTR_NAME_CURRENT_VALUE, ATTR_VALUE_CURRENT_VALUE_TRUE)) {
                line += " current";
            }
            lines.push_back(line);
            Flatten(child, indent + "  ", className, lines);
        }
    }
}

inline std::vector<std::string> Flatten(const Common::shared_ptr<Core::Capability>& root) {
    std::vector<std::string> lines;
    Flatten(*root, "", "", lines);
    return lines;
}

// The debug log's level-1 lines, from a stream registered once per process.
inline TestSupport::MemoryStream& LevelOneLog() {
    static TestSupport::MemoryStream* stream = [] {
        auto* created = new TestSupport::MemoryStream;
        Common::Log().AddStream(1, Common::shared_ptr<Common::OutputStream>(created));
        return created;
    }();
    return *stream;
}

// A machine with one array controller behind its driver (adapter
// "\\\\.\\Scsi0:", identify reply of 64 bytes 1..64), the tree's controller
// on its node address, and a root; the command cache as at load.
class ControllerMachine : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        auto adapter =
            machine->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi0:");
        adapter->info.vendorId = 0xE7A0;
        adapter->info.deviceId = 0x0B21;
        adapter->info.subsystemVendorId = 0xE7A1;
        adapter->info.subsystemDeviceId = 0x3101;
        adapter->info.instanceId = kInstance;
        adapter->info.service = "QZCISSS3";
        sim = std::make_shared<Platform::Sim::ArrayController>();
        Platform::Sim::Bytes identify(64);
        for (size_t i = 0; i < identify.size(); ++i) {
            identify[i] = static_cast<uint8_t>(i + 1);
        }
        sim->SetIdentifyController(identify);
        adapter->AddCissTarget(Platform::Sim::LunAddress{}, sim);

        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = kInstance;
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi0:";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "0";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:0000000000000000";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
        node = Interface::SysMod::JoinNodeAddress(fields);
        controller =
            Common::shared_ptr<Core::Device>(new Schema::ArrayController(node, 32, 128, "K"));
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    void TearDown() override {
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    static constexpr const char* kInstance = "PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1\\4&1";

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::ArrayController> sim;
    std::string node;
    Common::shared_ptr<Core::Device> controller, root;
};

} // namespace ConfigTests
