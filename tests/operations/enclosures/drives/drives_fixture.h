// The drive-discovery tests' fixture: a simulated array controller (128 or
// 256 physical drives) below a root, its sense replies, identify records and
// special inquiries written at the structures' literal offsets.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "platform/sim/controller/drives/device_inquiries.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/array_controller.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DriveTests {

using Platform::Sim::Bytes;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// IDENTIFY_CONTROLLER offsets.
constexpr size_t ID_CONFIGURED = 0, ID_DRIVES_PER_BUS = 53, ID_PRESENT = 54, ID_NON_DISK = 86,
                 ID_EXTENDED_LUS = 154, ID_ENCLOSURES = 160, ID_X_PRESENT = 162,
                 ID_X_NON_DISK = 166;
// LOGICAL_DRIVE_CONFIG offsets.
constexpr size_t LD_ASSIGNED = 10, LD_FLAGS = 57, LD_DATA = 98, LD_SPARE = 114, LD_X_DATA = 250,
                 LD_X_SPARE = 252;
// LOGICAL_DRIVE_STATUS offsets.
constexpr size_t LS_ACTIVE_SPARE = 827, LS_X_ACTIVE_SPARE = 1008;
// SENSE_BUS_PARAMETERS offsets.
constexpr size_t BUS_VENDOR = 8, BUS_PRODUCT = 16, BUS_REVISION = 32, BUS_INQUIRY_VALID = 36,
                 BUS_PORT = 214, BUS_MAP = 232, BUS_BAYS = 266, BUS_EXPANDERS = 267,
                 BUS_X_MAP = 407;

inline void PutText(Bytes& reply, size_t offset, const std::string& text) {
    if (reply.size() < offset + text.size()) {
        reply.resize(offset + text.size(), 0);
    }
    std::memcpy(reply.data() + offset, text.data(), text.size());
}

// Sets drive bits in a map at `offset` (16-byte layout) or, for a 256-drive
// controller, in the extended map at `extended` whose position is written
// into the 16-bit field at `field`.
inline void SetDrives(Bytes& reply, size_t offset, const std::vector<unsigned>& drives,
                      size_t field = 0, size_t extended = 0) {
    size_t at = offset;
    if (field != 0) {
        Platform::Sim::PutReply16(reply, field, static_cast<uint16_t>(extended));
        at = extended;
    }
    for (unsigned drive : drives) {
        Platform::Sim::SetReplyBit(reply, at, drive);
    }
}

class DriveFixture : public EnclosureTests::ControllerTree {
public:
    void SetUp() override {
        ControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        inquiries = Platform::Sim::SpecialInquiries::Attach(*sim);
    }

    // Replaces the controller by one of 64 logical and 256 physical drives.
    void UseWideController() {
        Core::DevicePublisher::Unpublish(*root, device);
        controller = new Schema::ArrayController(Node(), 64, 256, "1");
        device = Common::shared_ptr<Core::Device>(controller);
        Core::DevicePublisher::Publish(*root, device);
    }

    void Identify(const Bytes& reply) { Reply(0x11, reply); }

    // A disk with a record (block size 512) behind the controller.
    void AddDisk(uint16_t number, uint16_t blockSize = 512, bool nonDisk = false,
                 uint8_t inquiryType = 0x00) {
        Platform::Sim::ControllerDriveSpec spec;
        spec.number = number;
        spec.tape = nonDisk;
        spec.record = Bytes(2560, 0);
        Platform::Sim::PutReply16(spec.record, 2, blockSize);
        if (nonDisk) {
            spec.inquiry = Bytes(802, 0);
            spec.inquiry[280] = inquiryType;
        }
        Platform::Sim::AddControllerDrive(*sim, *records, *inquiries, spec);
    }

    std::vector<Common::shared_ptr<Core::Device>> Children(Core::Device& parent,
                                                           const std::string& type) {
        return EnclosureTests::ChildrenOfType(parent, type);
    }

    static std::string Numbers(const std::vector<Common::shared_ptr<Core::Device>>& devices) {
        std::vector<int> numbers;
        for (const auto& d : devices) {
            numbers.push_back(std::stoi(d->GetAttributeText(ATTR_NAME_DEVICE_NUMBER)));
        }
        std::sort(numbers.begin(), numbers.end());
        std::string text;
        for (int n : numbers) {
            text += (text.empty() ? "" : ",") + std::to_string(n);
        }
        return text;
    }

    size_t Mark() const { return sim->ReceivedControllerCommands().size(); }

    // Commands of the opcode since the mark.
    int Count(uint8_t opcode, size_t since = 0) const {
        const auto& commands = sim->ReceivedControllerCommands();
        int count = 0;
        for (size_t i = since; i < commands.size(); ++i) {
            count += commands[i].opcode == opcode;
        }
        return count;
    }

    // The distinct units the opcode was sent to.
    size_t Units(uint8_t opcode) const {
        std::set<uint16_t> units;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode == opcode) {
                units.insert(command.unit);
            }
        }
        return units.size();
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
    std::shared_ptr<Platform::Sim::SpecialInquiries> inquiries;
};

} // namespace DriveTests
