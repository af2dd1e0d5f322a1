// What the array tests share: a simulated array controller answering its
// logical drives' replies (written at literal offsets by the simulator's
// LogicalDriveReplies), a Schema::ArrayController for it below a root, and
// readers of the tree and of the controller's request log.
#pragma once

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/arrays/discover_array.h"
#include "platform/sim/addresses.h"
#include "platform/sim/controller/drives/logical_drive_replies.h"
#include "schema/logical/logical_devices.h"
#include "tests/operations/controllers/info/controller_info_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace ArrayTests {

using Platform::Sim::Bytes;
using Platform::Sim::LogicalDriveSpec;

// The set bits of a map, ascending.
inline std::vector<unsigned> Bits(const DriveMap& map) {
    std::vector<unsigned> bits;
    for (std::uint64_t i = 0; i < map.BitCount(); ++i) {
        if (map.IsBitSet(i)) {
            bits.push_back(static_cast<unsigned>(i));
        }
    }
    return bits;
}

template <class T> std::vector<T*> ChildrenOf(Core::Device& parent) {
    std::vector<T*> found;
    for (auto it = parent.ChildrenBegin(); it != parent.ChildrenEnd(); ++it) {
        if (T* child = dynamic_cast<T*>(it->get())) {
            found.push_back(child);
        }
    }
    return found;
}

// A 16-byte identifier of one repeated byte.
inline Bytes Identifier(uint8_t byte) {
    return Bytes(16, byte);
}

class ArrayControllerTree : public InfoTests::ControllerInfoFixture {
public:
    void SetUp() override {
        ControllerInfoFixture::SetUp();
        replies = Platform::Sim::LogicalDriveReplies::Attach(*sim);
    }
    void TearDown() override {
        root = Common::shared_ptr<Core::Device>();
        ControllerInfoFixture::TearDown();
    }

    // The controller with its drive maxima, below a fresh root.
    Schema::ArrayController& Make(Platform::WORD maxLogical = 32, Platform::WORD maxPhysical = 128) {
        controller = new Schema::ArrayController(Node(), maxLogical, maxPhysical, "1");
        device = Common::shared_ptr<Core::Device>(controller);
        Set(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
        root = (new Schema::ModRoot())->GetSharedThis();
        Core::DevicePublisher::Publish(*root, device);
        return *controller;
    }

    void Identify(uint8_t configured, uint16_t extended = 0) {
        sim->SetIdentifyController(Platform::Sim::IdentifyWithLogicalDriveCount(configured, extended));
    }

    Core::OperationReturn DiscoverArrays() {
        Operations::DiscoverArray operation;
        return operation.visit(*controller);
    }

    std::vector<Schema::Array*> Arrays() { return ChildrenOf<Schema::Array>(*controller); }

    // The logical-drive commands received, as (opcode, unit); a probe and
    // its repeat count once.
    std::vector<std::pair<int, int>> LogicalDriveCommands() const {
        std::vector<std::pair<int, int>> sent;
        for (const auto& command : sim->ReceivedControllerCommands()) {
            if (command.opcode != 0x50 && command.opcode != 0x55 && command.opcode != 0x12) {
                continue;
            }
            std::pair<int, int> entry(command.opcode, command.unit);
            if (sent.empty() || sent.back() != entry) {
                sent.push_back(entry);
            }
        }
        return sent;
    }

    // A local logical drive in the controller's logical report.
    void ReportLocal(uint16_t number, uint8_t identifierByte) {
        sim->ReportLogicalDevice(Platform::Sim::LogicalDriveLun(number), Identifier(identifierByte));
    }

    std::shared_ptr<Platform::Sim::LogicalDriveReplies> replies;
    Common::shared_ptr<Core::Device> root;
};

} // namespace ArrayTests

namespace ArrayTests {

// A hand-made array below the controller: its logical drives (map and the
// stored list) and its data drives.
inline Schema::Array& AddArray(Schema::ArrayController& controller, Platform::WORD number,
                               const std::vector<unsigned>& logicalDrives,
                               const std::vector<unsigned>& dataDrives,
                               const NamedValueList& addresses = NamedValueList()) {
    LogicalDriveMap logical(controller);
    for (unsigned drive : logicalDrives) {
        logical.SetBit(drive);
    }
    PhysicalDriveMap data(controller), empty(controller);
    for (unsigned drive : dataDrives) {
        data.SetBit(drive);
    }
    Schema::Array* array =
        new Schema::Array(number, logical, data, empty, empty, empty, empty, addresses, 0, 0);
    Common::shared_ptr<Core::Device> shared(array);
    Core::DevicePublisher::Publish(controller, shared);
    return *array;
}

inline Schema::LogicalDrive& AddLogicalDrive(Schema::Array& array, Platform::WORD number,
                                             const std::string& raid) {
    Schema::LogicalDrive* drive = new Schema::LogicalDrive(number, std::string());
    Common::shared_ptr<Core::Device> shared(drive);
    if (!raid.empty()) {
        drive->SetAttribute(Common::pair<std::string, Core::AttributeValue>(ATTR_NAME_RAID, raid));
    }
    Core::DevicePublisher::Publish(array, shared);
    return *drive;
}

} // namespace ArrayTests
