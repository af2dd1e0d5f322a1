// The fixture of the controller worker tests: a simulated array controller
// (tests/bmic) and the Schema::ArrayController device on its node, with
// replies written at literal offsets and the controller commands read back
// from the simulated controller.
#pragma once

#include "core/attributes/attribute_value.h"
#include "core/devices/device.h"
#include "core/devices/mod_root.h"
#include "foundation/copy_ptr.h"
#include "foundation/pair.h"
#include "foundation/shared_ptr.h"
#include "platform/sim/controller/sense_replies.h"
#include "schema/array_controller.h"
#include "tests/bmic/bmic_test_support.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace WorkerTests {

using Platform::Sim::Bytes;

class WorkerFixture : public BmicTests::ControllerFixture {
protected:
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        // Under a root, as discovery leaves it (the model rule asks the
        // controller through its own shared pointer).
        root = (new Schema::ModRoot())->GetSharedThis();
        root->AddDevice(Common::shared_ptr<Core::Device>(
            new Schema::ArrayController(BmicTests::ControllerNode(), 64, 256, "1234")));
        device = *root->ChildrenBegin();
    }
    void TearDown() override {
        device = Common::shared_ptr<Core::Device>();
        root = Common::shared_ptr<Core::Device>();
        BmicTests::ControllerFixture::TearDown();
    }

    Schema::ArrayController& Controller() {
        return *dynamic_cast<Schema::ArrayController*>(device.get());
    }

    void Set(const std::string& name, const Core::AttributeValue& value) {
        device->SetAttribute(Common::pair<std::string, Core::AttributeValue>(name, value));
    }
    bool Has(const std::string& name) const { return device->HasAttribute(name); }
    std::string Text(const std::string& name) const { return device->GetAttributeText(name); }

    // The sense opcode answers the reply for the parameter (any parameter by
    // default); other parameters of a table get ILLEGAL REQUEST.
    void Reply(uint8_t opcode, const Bytes& data,
               int64_t parameter = Platform::Sim::kAnyParameter) {
        auto& table = tables[opcode];
        if (!table) {
            table = Platform::Sim::SenseReplyTable::Attach(*controller, opcode);
        }
        table->Set(data, Platform::Sim::kAnyUnit, parameter);
    }
    // A fresh table for the opcode, answering nothing: every such command
    // fails until a Reply is set.
    void Refuse(uint8_t opcode) {
        tables[opcode] = Platform::Sim::SenseReplyTable::Attach(*controller, opcode);
    }

    // (opcode, parameter) of each controller command received, in order.
    std::vector<std::pair<uint8_t, uint32_t>> Commands() const {
        std::vector<std::pair<uint8_t, uint32_t>> commands;
        for (const auto& command : controller->ReceivedControllerCommands()) {
            commands.emplace_back(command.opcode, command.parameter);
        }
        return commands;
    }

    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Core::Device> device;
    std::map<uint8_t, std::shared_ptr<Platform::Sim::SenseReplyTable>> tables;
};

// A reply buffer of the size the worker is handed, from literal bytes.
template <class Record> Common::copy_ptr<Record> Buffer(const Bytes& bytes) {
    Common::copy_ptr<Record> buffer;
    if (!bytes.empty()) {
        std::memcpy(buffer.Bytes(), bytes.data(), std::min<size_t>(bytes.size(), sizeof(Record)));
    }
    return buffer;
}

// A feature-page list holding one record (page, sub-page, data bytes) after
// the 4-byte list header.
inline Bytes FeatureList(uint8_t page, uint8_t subPage, const Bytes& data) {
    Bytes list(512, 0);
    uint16_t total = static_cast<uint16_t>(4 + 4 + data.size());
    list[2] = total & 0xFF;
    list[3] = total >> 8;
    list[4] = page;
    list[5] = subPage;
    list[6] = data.size() & 0xFF;
    list[7] = (data.size() >> 8) & 0xFF;
    std::copy(data.begin(), data.end(), list.begin() + 8);
    return list;
}

} // namespace WorkerTests
