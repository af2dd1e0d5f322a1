// The fixture of the controller-information reader tests: one simulated
// array controller and the Schema::ArrayController reaching it, identify
// replies and feature-page lists written at literal byte offsets, and the
// controller commands that left the host.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device.h"
#include "operations/controllers/info/worker_support.h"
#include "platform/sim/controller/sense_replies.h"
#include "schema/array_controller.h"
#include "sysmod/cache/cache_switches.h"
#include "tests/bmic/bmic_test_support.h"
#include "tests/schema/schema_test_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace InfoWorkerTests {

using Platform::Sim::Bytes;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Tests fill identifyBytes with the Put helpers, take a reply with Identify() and pass it to a
// reader along with Controller(). The device stands alone here, with no root above it.
class InfoWorkerFixture : public BmicTests::ControllerFixture {
protected:
    void SetUp() override {
        BmicTests::ControllerFixture::SetUp();
        // Reset before the controller is built and again in TearDown, so cache state from one test
        // does not reach the next.
        Interface::SysMod::CacheResetForTesting();
        NewController(64, 128);
        for (size_t i = 0; i < identifyBytes.size(); ++i) {
            identifyBytes[i] = 0;
        }
    }
    void TearDown() override {
        // The device is let go before the base fixture takes down the simulated controller it
        // reaches.
        device = Common::shared_ptr<Core::Device>();
        Interface::SysMod::CacheResetForTesting();
        BmicTests::ControllerFixture::TearDown();
    }

    // Replaces the device, so attributes set earlier are gone and a reference from Controller()
    // must be taken again.
    void NewController(uint16_t maxLogical, uint16_t maxPhysical) {
        device = Common::shared_ptr<Core::Device>(
            new Schema::ArrayController(BmicTests::ControllerNode(), maxLogical, maxPhysical, "1"));
    }
    Schema::ArrayController& Controller() { return dynamic_cast<Schema::ArrayController&>(*device); }

    // The identify reply the reader gets, built from identifyBytes.
    Operations::ControllerInfo::IdentifyReply Identify() const {
        Operations::ControllerInfo::IdentifyReply reply;
        // Copies all 1024 bytes, so the reply type must be at least that large. Later Put calls do
        // not change a reply already taken.
        std::memcpy(reply.Bytes(), identifyBytes.data(), identifyBytes.size());
        return reply;
    }
    void Put8(size_t offset, uint8_t value) { identifyBytes[offset] = value; }
    void Put16(size_t offset, uint16_t value) { Platform::Sim::PutReply16(identifyBytes, offset, value); }
    void Put32(size_t offset, uint32_t value) { Platform::Sim::PutReply32(identifyBytes, offset, value); }
    void PutText(size_t offset, const std::string& text) {
        // Adds no terminator and clears nothing: a shorter text leaves the tail of a longer one
        // written before it.
        std::memcpy(&identifyBytes[offset], text.data(), text.size());
    }
    // Array mode off: bit 20 of dwYetMoreControllerFlags (184), a fixed
    // length past 292 (240) and controller mode 1 (292).
    void ArrayModeOff() {
        // Overwrites the whole 32-bit word, so other flags a test wants at 184 must be combined
        // with this bit afterwards.
        Put32(184, 1u << 20);
        Put32(240, 300);
        Put8(292, 1);
        // Applies the flags to the device at once, with empty feature pages. The three values also
        // stay in identifyBytes for later replies.
        Controller().ReadRaidCapabilityFlags(Identify(), Operations::ControllerInfo::FeaturePages(), false);
    }

    std::string Text(const char* name) const { return device->GetAttributeText(name); }
    bool Has(const char* name) const { return device->HasAttribute(name); }
    void Set(const char* name, const std::string& value) {
        device->SetAttribute(Attribute(name, value));
    }
    // Counting before and after a call shows whether it added attributes the test does not name.
    size_t AttributeCount() const {
        size_t count = 0;
        for (auto it = device->AttributesBegin(); it != device->AttributesEnd(); ++it) {
            ++count;
        }
        return count;
    }

    // The parameters (block bytes 2-5) of the commands of one opcode.
    std::vector<uint32_t> SentParameters(uint8_t opcode) const {
        std::vector<uint32_t> parameters;
        for (const BmicTests::Sent& sent : SentCommands()) {
            if (sent.opcode == opcode) {
                // The parameter is stored high byte first: 00 01 00 00 gives 0x10000. The casts
                // keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
                parameters.push_back(static_cast<uint32_t>(sent.block[2]) << 24 |
                                     static_cast<uint32_t>(sent.block[3]) << 16 |
                                     static_cast<uint32_t>(sent.block[4]) << 8 | sent.block[5]);
            }
        }
        return parameters;
    }

    // The parentheses matter: braces would be read as a list of two byte values instead of a size
    // and a fill.
    Bytes identifyBytes = Bytes(1024, 0);
    Common::shared_ptr<Core::Device> device;
};

} // namespace InfoWorkerTests
