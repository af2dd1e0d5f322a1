// The registered operations on a simulated machine: one array controller with
// ports, sensors, a surface-scan task and an external controller, discovered
// twice by full re-enumerations of a root.
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/constants/operation_names.h"
#include "core/devices/device.h"
#include "core/operations/device_operation_registry.h"
#include "core/devices/mod_root.h"
#include "core/operations/operation_registration.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "operations/registration/register_device_operations.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/machine.h"
#include "platform/sim/scsi_target.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using Common::shared_ptr;
using Core::Device;
using Platform::Sim::Bytes;

// Builds one simulated array controller with canned replies, then lets the registered operations
// discover it from a fresh root. A test calls Reenumerate to run a discovery pass and Below to
// take a snapshot of what hangs under the controller, so two snapshots can be compared.
class RegisteredReenumeration : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, which is fine because a repeated registration leaves the
        // process-wide lists as they were.
        RegisterDeviceOperations();
        machine = std::make_shared<Platform::Sim::Machine>();
        Platform::Sim::InstallMachine(machine);
        Interface::SysMod::CacheResetForTesting();
        auto adapter =
            machine->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi0:");
        adapter->info.vendorId = 0xE7A0;
        adapter->info.deviceId = 0x0B21;
        adapter->info.subsystemVendorId = 0xE7A1;
        adapter->info.subsystemDeviceId = 0x3101;
        adapter->info.instanceId = "PCI\\A";
        adapter->info.service = "QZCISSS3";
        adapter->info.uiNumber = 2;
        adapter->csmi.status = 1;
        sim = std::make_shared<Platform::Sim::ArrayController>();
        // Identify: firmware texts, the extended part valid, sensor support
        // (bit 17 of dwExtraControllerFlags).
        Bytes identify = Platform::Sim::IdentifyControllerReply(64, 256);
        // Four characters are copied without the terminator: this text fills bytes 5 to 8 and the
        // next one starts directly behind it at byte 9.
        std::memcpy(&identify[5], "1.00", 4);
        std::memcpy(&identify[9], "0.90", 4);
        Platform::Sim::PutReply32(identify, 184, 0x00100000u);
        Platform::Sim::PutReply32(identify, 240, 300);
        Platform::Sim::PutReply32(identify, 286, 1u << 17);
        sim->SetIdentifyController(identify);
        adapter->AddCissTarget(Platform::Sim::LunAddress{}, sim);

        Bytes subsystem(2048, 0);
        subsystem[492] = 2;
        subsystem[493] = 1;
        // The replies are attached to the same controller object, each under its own code, so they
        // can be replaced one by one without touching the others.
        Platform::Sim::SenseReplyTable::Attach(*sim, 0x66)->Set(subsystem);
        Platform::Sim::SenseReplyTable::Attach(*sim, 0x64)->Set(Bytes(512, 0));
        Bytes sensors(1516, 0);
        Platform::Sim::PutReply32(sensors, 0, 2);
        // The two entries lie 47 bytes apart behind a 12-byte start, so these writes land on bytes
        // 22 and 69. The first test pass expects two sensors.
        sensors[12 + 10] = 1;
        sensors[12 + 47 + 10] = 6;
        Platform::Sim::SenseReplyTable::Attach(*sim, 0x78)->Set(sensors);
        Bytes surface(8192, 0);
        Platform::Sim::PutReply16(surface, 100, 1);
        Platform::Sim::SenseReplyTable::Attach(*sim, 0x70)->Set(surface);

        // The same address is used for the reported device and for the target added below, so the
        // two must be changed together.
        Platform::Sim::LunAddress lun{};
        lun[0] = 3;
        lun[3] = 0x42;
        sim->ReportPhysicalDevice(lun, 7);
        Bytes record(2560, 0);
        std::memcpy(&record[12], "VENDR", 5);
        Platform::Sim::PhysicalDriveRecords::Attach(*sim)->Set(3, record);
        adapter->AddCissTarget(lun, std::make_shared<Platform::Sim::ScsiDevice>());

        // The root is held through a shared pointer from the start, so nothing here deletes it.
        root = (new Schema::ModRoot())->GetSharedThis();
    }
    void TearDown() override {
        // The fixture gives up the device tree while the simulated machine is still installed.
        root = shared_ptr<Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
    }

    void Reenumerate() {
        // Without this reset a pass could start from what the previous pass left in the cache
        // instead of asking the simulated controller again.
        Interface::SysMod::CacheResetForTesting();
        Device::ReenumeratePredicate full;
        root->Reenumerate(full);
    }

    // Every device below the controller: unique id -> object.
    std::multimap<std::string, Device*> Below() {
        // A multimap keeps devices that share a unique id, so a duplicate stays visible. It is
        // sorted by id, which makes two snapshots comparable whatever the discovery order. The raw
        // pointers keep nothing alive: after another Reenumerate an older snapshot's pointers may
        // be compared but not dereferenced.
        std::multimap<std::string, Device*> devices;
        // Exactly one controller is expected under the root. The loops below collect its direct
        // children and do not go deeper.
        EXPECT_EQ(1, std::distance(root->ChildrenBegin(), root->ChildrenEnd()));
        for (auto c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
            for (auto it = (*c)->ChildrenBegin(); it != (*c)->ChildrenEnd(); ++it) {
                devices.insert({(*it)->GetAttributeText(ATTR_NAME_UNIQUE_ID), it->get()});
            }
        }
        return devices;
    }

    static size_t CountOf(const std::multimap<std::string, Device*>& devices,
                          const std::string& type) {
        size_t count = 0;
        for (const auto& entry : devices) {
            // The comparison adds 1 for a match and 0 otherwise.
            count += entry.second->GetAttributeText(ATTR_NAME_TYPE) == type;
        }
        return count;
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::ArrayController> sim;
    shared_ptr<Device> root;
};

// Runs three passes: one with the lists as found, then two with task discovery allowed. The last
// two are the ones compared.
TEST_F(RegisteredReenumeration, TwoFullReenumerationsKeepIdsWithoutDuplicates) {
    Reenumerate();
    auto first = Below();
    EXPECT_EQ(3u, CountOf(first, ATTR_VALUE_TYPE_PORT));
    EXPECT_EQ(2u, CountOf(first, ATTR_VALUE_TYPE_SENSOR));
    EXPECT_EQ(1u, CountOf(first, ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER));
    // Task discovery is registered disabled (unless a test of this process
    // allowed it already).
    bool allowed = false;
    // The list is shared by the whole process, so the expected task count is derived from its
    // present content rather than fixed at 0.
    auto* list = DeviceOperationRegistry<Schema::ArrayController>::GetOperationList();
    for (auto it = list->Begin(); it != list->End(); ++it) {
        allowed = allowed || (*it)->GetName() == OPERATION_DISCOVER_TASKS;
    }
    EXPECT_EQ(allowed ? 1u : 0u, CountOf(first, ATTR_VALUE_TYPE_TASK));

    // This is not undone at the end, so tests that run later in the process see task discovery in
    // the list.
    AllowOperation(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, OPERATION_DISCOVER_TASKS);
    Reenumerate();
    // The snapshot is taken again because the earlier one was made before tasks could be
    // discovered.
    first = Below();
    ASSERT_EQ(1u, CountOf(first, ATTR_VALUE_TYPE_TASK));

    Reenumerate();
    auto second = Below();
    // Must stop the test on a mismatch: the loop below checks only the end of the second map, and
    // a longer second map would push the first iterator past its end.
    ASSERT_EQ(first.size(), second.size());
    auto a = first.begin();
    for (auto b = second.begin(); b != second.end(); ++a, ++b) {
        SCOPED_TRACE(b->first);
        EXPECT_EQ(a->first, b->first); // same unique ids, each once
        // Equal ids in step would also hold if both passes had the same duplicate; the count rules
        // that out.
        EXPECT_EQ(1u, second.count(b->first));
        std::string type = b->second->GetAttributeText(ATTR_NAME_TYPE);
        // Object identity is required for ports and external controllers only. For the other types
        // the test checks the id and leaves open whether the object was replaced.
        if (type == ATTR_VALUE_TYPE_PORT || type == ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER) {
            EXPECT_EQ(a->second, b->second); // kept object
        }
    }
}

} // namespace
