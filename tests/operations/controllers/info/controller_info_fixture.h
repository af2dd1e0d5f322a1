// The fixture of the controller information tests: one simulated array
// controller behind an array adapter, a Schema::ArrayController for it, the
// controller's sense replies built at literal offsets, and the opcodes the
// controller received.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/operation_return.h"
#include "core/enumeration/reenumerate_context.h"
#include "foundation/copy_ptr.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"
#include "operations/controllers/info/controller_info_inputs.h"
#include "operations/controllers/info/read_array_controller_info.h"
#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/controller/sense_replies.h"
#include "platform/sim/machine.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/identification/capability_flags.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace InfoTests {

using Platform::Sim::Bytes;

// One feature-page record: page, sub-page and its data bytes (wPageLength is
// their count unless given).
struct Record {
    uint8_t page;
    uint8_t subPage;
    Bytes data;
    // A negative length means the data size is used. Setting it lets a record claim more or fewer
    // bytes than it carries.
    int length = -1;
};

// A 512-byte feature-page list: header {0xFF, 0xFF, wTotalLength} and the
// records back to back.
inline Bytes FeatureList(const std::vector<Record>& records) {
    Bytes list(512, 0);
    // Records start after the 4-byte list header, which is filled in last because the total length
    // is not known until then.
    size_t at = 4;
    for (const Record& record : records) {
        list[at] = record.page;
        list[at + 1] = record.subPage;
        uint16_t length = record.length < 0 ? static_cast<uint16_t>(record.data.size())
                                            : static_cast<uint16_t>(record.length);
        Platform::Sim::PutReply16(list, at + 2, length);
        // Data that would run past the 512 bytes is cut off, while the length written in the
        // record keeps its full value.
        for (size_t i = 0; i < record.data.size() && at + 4 + i < list.size(); ++i) {
            list[at + 4 + i] = record.data[i];
        }
        // The step uses the declared length, not the data size. A record with three data bytes at
        // 4 puts the next one at 11; if it declared only 1, the next would start at 9 and
        // overwrite its last two bytes.
        at += 4 + length;
    }
    list[0] = 0xFF;
    list[1] = 0xFF;
    // The total counts the list header too, so a single record with three data bytes gives 11. It
    // is capped at the size of the buffer.
    Platform::Sim::PutReply16(list, 2, static_cast<uint16_t>(at > 512 ? 512 : at));
    return list;
}

// Identify replies at literal offsets.
constexpr size_t ID_CONFIGURED_LDS = 0, ID_SWAPPED = 30, ID_CONTROLLER_FLAGS = 41,
                 ID_TASK_FLAGS = 102, ID_MORE_SWAPPED = 114, ID_FEATURES = 118,
                 ID_EXTENDED_LUS = 154, ID_YET_MORE = 184, ID_YET_MORE_SWAPPED = 234,
                 ID_POWER_UP_NVRAM = 237, ID_FIXED_LENGTH = 240, ID_EVEN_MORE = 268,
                 ID_ENCRYPTION = 282, ID_EXTRA = 286, ID_MODE = 292, ID_FAMILY_ID = 389;

// An identify reply with the extended part valid up to `fixedLength`.
inline Bytes ExtendedIdentify(uint32_t fixedLength, uint32_t yetMore = 0) {
    Bytes reply(1024, 0);
    // Bit 20 marks the extended part as present, and the caller's flags are added to it. A field
    // there counts only if the fixed length is greater than its offset: with 300 the mode at 292
    // is read, with 292 it is not.
    Platform::Sim::PutReply32(reply, ID_YET_MORE, 0x00100000u | yetMore);
    Platform::Sim::PutReply32(reply, ID_FIXED_LENGTH, fixedLength);
    return reply;
}

inline Operations::ControllerInfo::IdentifyReply ToIdentify(const Bytes& bytes) {
    Operations::ControllerInfo::IdentifyReply reply;
    // Bytes beyond 1024 are dropped, and a shorter input overwrites just the front of the reply.
    std::memcpy(reply.Bytes(), bytes.data(), std::min<size_t>(bytes.size(), 1024));
    return reply;
}

inline Operations::ControllerInfo::FeaturePages ToPages(const Bytes& bytes) {
    Operations::ControllerInfo::FeaturePages pages;
    std::memcpy(pages.Bytes(), bytes.data(), std::min<size_t>(bytes.size(), 512));
    return pages;
}

inline Operations::ControllerInfo::CacheReply ToCache(const Bytes& bytes) {
    Operations::ControllerInfo::CacheReply reply;
    std::memcpy(reply.Bytes(), bytes.data(), std::min<size_t>(bytes.size(), 512));
    return reply;
}

// SetUp builds the simulated machine but no controller. A test has to call MakeController before
// it uses Set, Attr, Has or Read, since these go through a pointer that is null until then. Canned
// replies can be registered before or after that.
class ControllerInfoFixture : public ::testing::Test {
public:
    void SetUp() override {
        machine = std::make_shared<Platform::Sim::Machine>();
        adapter = machine->AddAdapter(Platform::Sim::DriverKind::ArrayController, "\\\\.\\Scsi1:");
        sim = std::make_shared<Platform::Sim::ArrayController>();
        // The zero address and the adapter's path must agree with those in Node(), because they
        // are how the controller object names this simulated target.
        adapter->AddCissTarget(Platform::Sim::LunAddress{}, sim);
        Platform::Sim::InstallMachine(machine);
        // Dropping cached results after the new machine is installed keeps replies of an earlier
        // test from answering for this one.
        Interface::SysMod::CacheResetForTesting();
        // These switches are set through free functions and outlive the fixture object, so they
        // are put in a known state before each test.
        Interface::SysMod::SetAllowBusScans(true);
        Interface::SysMod::SetAllowDiscoveryBusScans(true);
        Interface::SysMod::SetSanitizeSupportCapability(true);
        Interface::SysMod::SetTesselPathSupportCapability(true);
        Interface::SysMod::SetTesselCacheSupportCapability(true);
    }
    void TearDown() override {
        // The device is released while the simulated machine is still installed, in case its
        // destruction needs it.
        device = Common::shared_ptr<Core::Device>();
        Platform::Sim::UninstallMachine();
        Interface::SysMod::CacheResetForTesting();
        // Puts back what a test may have turned off, so that later tests in the same process are
        // not affected.
        Interface::SysMod::SetAllowBusScans(true);
        Interface::SysMod::SetAllowDiscoveryBusScans(true);
        Interface::SysMod::SetSanitizeSupportCapability(true);
    }

    static std::string Node() {
        Interface::SysMod::NodeAddressFields fields;
        fields[Interface::SysMod::NODE_FIELD_INSTANCE_ID] = "PCI\\TEST";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi1:";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_NUMBER] = "0";
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:0000000000000000";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "ARRAY_CONTROLLER";
        return Interface::SysMod::JoinNodeAddress(fields);
    }

    // The controller as discovery leaves it: name, firmware and the
    // array-mode flag (cleared by an identify that reports HBA mode).
    Schema::ArrayController& MakeController(const std::string& name,
                                             const std::string& firmware = "1.00",
                                             bool arrayMode = true) {
        controller = new Schema::ArrayController(Node(), 32, 128, "1");
        // The shared pointer takes ownership and the raw pointer is kept for typed access. A
        // second call releases the earlier controller, so references returned before it become
        // invalid.
        device = Common::shared_ptr<Core::Device>(controller);
        // An empty name or firmware leaves the attribute absent, which is a different case from an
        // attribute with empty text.
        if (!name.empty()) {
            Set(ATTR_NAME_CONTROLLER_NAME, name);
        }
        if (!firmware.empty()) {
            Set(ATTR_NAME_FIRMWARE_VERSION, firmware);
        }
        // An all-zero identify leaves array mode on. To turn it off, the mode byte at 292 is set
        // to 1 and the fixed length to 300, so that the byte counts.
        Bytes modes(1024, 0);
        if (!arrayMode) {
            modes = ExtendedIdentify(300);
            modes[ID_MODE] = 1;
        }
        controller->ReadRaidCapabilityFlags(ToIdentify(modes),
                                            Operations::ControllerInfo::FeaturePages(), false);
        return *controller;
    }

    void Set(const std::string& name, const std::string& value) {
        controller->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }
    std::string Attr(const std::string& name) const { return controller->GetAttributeText(name); }
    bool Has(const std::string& name) const { return controller->HasAttribute(name); }

    void Reply(uint8_t opcode, const Bytes& data, int unit = Platform::Sim::kAnyUnit,
               int64_t parameter = Platform::Sim::kAnyParameter) {
        // The reference points into the map, so the table attached on first use is stored there.
        // Later calls for the same opcode add to that table, which lets replies for different
        // units or parameters stand side by side.
        std::shared_ptr<Platform::Sim::SenseReplyTable>& table = tables[opcode];
        if (!table) {
            table = Platform::Sim::SenseReplyTable::Attach(*sim, opcode);
        }
        table->Set(data, unit, parameter);
    }

    // Opcodes come in the order of the controller's log and repeats are kept, so tests can compare
    // both sequence and number.
    std::vector<int> Opcodes() const {
        std::vector<int> opcodes;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            opcodes.push_back(command.opcode);
        }
        return opcodes;
    }

    // Gives the first logged command with this opcode, or null if none was sent, so check the
    // result before using it.
    const Platform::Sim::ControllerCommand* Sent(uint8_t opcode) const {
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == opcode) {
                return &command;
            }
        }
        return nullptr;
    }

    // Counts the rescan requests in the machine's log since SetUp, because every test gets a new
    // machine.
    int Rescans() const {
        int count = 0;
        for (const auto& logged : machine->RequestLog()) {
            if (logged.kind == Platform::Sim::RequestKind::RescanBus) {
                ++count;
            }
        }
        return count;
    }

    // Every call uses a new operation, so what carries over between two reads lies in the device,
    // the caches or the simulated machine. No context is set unless bottomUp is true.
    Core::OperationReturn Read(bool bottomUp = false) {
        Operations::ReadArrayControllerInfo operation;
        if (bottomUp) {
            operation.SetContext(Common::shared_ptr<ReenumerateContext>(new ReenumerateContext(2)));
        }
        return operation.visit(*controller);
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    std::shared_ptr<Platform::Sim::Adapter> adapter;
    std::shared_ptr<Platform::Sim::ArrayController> sim;
    std::map<uint8_t, std::shared_ptr<Platform::Sim::SenseReplyTable>> tables;
    // Does not own the controller; it is valid only as long as the shared pointer below holds the
    // same object.
    Schema::ArrayController* controller = nullptr;
    Common::shared_ptr<Core::Device> device;
};

} // namespace InfoTests
