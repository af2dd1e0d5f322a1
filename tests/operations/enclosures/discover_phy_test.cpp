// Phys of the devices behind a simulated array controller, from the per-phy
// tables of the identify record written at literal offsets.
#include "operations/enclosures/discover_phy.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "platform/sim/controller/drives/physical_drive_records.h"
#include "schema/enclosure/enclosure_devices.h"
#include "sysmod/node_address.h"
#include "tests/operations/enclosures/enclosure_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Platform::Sim::Bytes;

// Runs the phy discovery against one SEP of device number 7, published by hand under the simulated
// controller. A test stores an identify record for number 7, visits the SEP and then reads the
// phys that appear as its children. The record has to be stored before the visit, and without one
// the identify fails. The simulator, the record store and the SEP are replaced on each SetUp, so
// results do not carry over between cases.
class PhyDiscovery : public EnclosureTests::ControllerTree {
public:
    // The base SetUp comes first because the simulator, the controller and the address from Node()
    // are used here. The SEP's address is the controller's own, split into fields, with protocol
    // address, device number and type replaced. The number 7 must match the key the tests pass to
    // records->Set.
    void SetUp() override {
        ControllerTree::SetUp();
        records = Platform::Sim::PhysicalDriveRecords::Attach(*sim);
        Interface::SysMod::NodeAddressFields fields;
        Interface::SysMod::SplitNodeAddress(Node(), fields);
        fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS] = "CISS:0000000000000701";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_NUMBER] = "7";
        fields[Interface::SysMod::NODE_FIELD_DEVICE_TYPE] = "SEP";
        sep = Common::shared_ptr<Core::Device>(new Schema::SEP(Interface::SysMod::JoinNodeAddress(fields), 0, ""));
        Core::DevicePublisher::Publish(*controller, sep);
    }

    // Uses a new operation for each call, so what two visits share is the device tree and not the
    // operation. The cast to a reference throws if sep is not a SEP.
    Core::OperationReturn Visit() {
        Operations::DiscoverPhy operation;
        return operation.visit(dynamic_cast<Schema::SEP&>(*sep));
    }

    std::vector<Common::shared_ptr<Core::Device>> Phys() const {
        return EnclosureTests::ChildrenOfType(*sep, ATTR_VALUE_TYPE_PHY);
    }

    std::shared_ptr<Platform::Sim::PhysicalDriveRecords> records;
    Common::shared_ptr<Core::Device> sep;
};

// The expected map drives the checks: an empty text demands that the attribute is missing, so a
// device type of 0 has to be given as "0".
TEST_F(PhyDiscovery, PhyAttributes) {
    struct Case {
        const char* name;
        Platform::Sim::DrivePhySpec phy;
        std::map<std::string, std::string> expect;  // "" = absent
    };
    auto attached = [](uint8_t type, uint8_t logical, uint8_t physical, uint8_t maximum, uint16_t index) {
        Platform::Sim::DrivePhySpec spec;
        spec.connectedType = type;
        spec.negotiatedLogical = logical;
        spec.negotiatedPhysical = physical;
        spec.maxRate = maximum;
        spec.attachedIndex = index;
        return spec;
    };
    // Type 0xFF alone marks a phy as unattached: its rates and index 3 are filled in, yet must not
    // be published. The second case uses three separate rate fields and an index with both bytes
    // set, 0x0102 = 1 x 256 + 2 = 258. The third shows that zero is a valid type and index, and
    // that unlisted rate codes become the unknown value instead of being dropped.
    const Case cases[] = {
        {"nothing attached", attached(0xFF, 0x0B, 0x0B, 0x0B, 3),
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_DEVICE_NOT_ATTACHED},
          {ATTR_NAME_NEGOTIATED_LINK_RATE, ""},
          {ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE, ""},
          {ATTR_NAME_MAXIMUM_LINK_RATE, ""},
          {ATTR_NAME_ATTACHED_DEVICE_TYPE, ""},
          {ATTR_NAME_ATTACHED_BMIC_INDEX, ""}}},
        {"12, 6 and 12 Gb/s", attached(0x05, 0x0B, 0x0A, 0x0B, 0x0102),
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK},
          {ATTR_NAME_NEGOTIATED_LINK_RATE, ATTR_VALUE_NEGOTIATED_LINK_RATE_12_0_GBPS},
          {ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_6_0_GBPS},
          {ATTR_NAME_MAXIMUM_LINK_RATE, ATTR_VALUE_MAXIMUM_LINK_RATE_12_0_GBPS},
          {ATTR_NAME_ATTACHED_DEVICE_TYPE, "5"},
          {ATTR_NAME_ATTACHED_BMIC_INDEX, "258"}}},
        {"unknown codes, device type 0", attached(0x00, 0x00, 0x04, 0x07, 0),
         {{ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK},
          {ATTR_NAME_NEGOTIATED_LINK_RATE, ATTR_VALUE_NEGOTIATED_LINK_RATE_UNKNOWN},
          {ATTR_NAME_NEGOTIATED_PHYSICAL_LINK_RATE, ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_UNKNOWN},
          {ATTR_NAME_MAXIMUM_LINK_RATE, ATTR_VALUE_MAXIMUM_LINK_RATE_UNKNOWN},
          {ATTR_NAME_ATTACHED_DEVICE_TYPE, "0"},
          {ATTR_NAME_ATTACHED_BMIC_INDEX, "0"}}},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp once, so tearing down first keeps the calls paired.
        // Without a new tree, the phys of the previous case would still hang under the SEP.
        TearDown();
        SetUp();
        Bytes record(2560, 0);
        // The spec goes to phy 1 and not phy 0, so an entry read from the wrong place in the
        // tables shows up as wrong values.
        Platform::Sim::SetDrivePhy(record, 1, c.phy);
        records->Set(7, record);
        ASSERT_TRUE(Visit().IsSuccess()) << c.name;
        auto phys = Phys();
        ASSERT_EQ(2u, phys.size()) << c.name;  // phy 0 as zeros: type 0, attached
        const auto& phy = phys[1];
        EXPECT_EQ("1", phy->GetAttributeText(ATTR_NAME_PHY_NUMBER)) << c.name;
        EXPECT_EQ(sep->GetAttributeText(ATTR_NAME_UNIQUE_ID) + ",PY:1", phy->GetAttributeText(ATTR_NAME_UNIQUE_ID))
            << c.name;
        for (const auto& e : c.expect) {
            // Presence and text are both checked, since an empty text alone could not tell a
            // missing attribute from one holding an empty string.
            EXPECT_EQ(!e.second.empty(), phy->HasAttribute(e.first)) << c.name << " " << e.first;
            EXPECT_EQ(e.second, phy->GetAttributeText(e.first)) << c.name << " " << e.first;
        }
        // The text comparison above does not show how the numbers are held, so they are also read
        // back as an 8-bit type and a 16-bit index.
        if (c.phy.connectedType != 0xFF) {
            EXPECT_EQ(c.phy.connectedType, phy->GetAttribute(ATTR_NAME_ATTACHED_DEVICE_TYPE).Get<unsigned char>());
            EXPECT_EQ(c.phy.attachedIndex, phy->GetAttribute(ATTR_NAME_ATTACHED_BMIC_INDEX).Get<unsigned short>());
        }
    }
}

TEST_F(PhyDiscovery, CountsAndFailures) {
    struct Case {
        const char* name;
        int count;  // -1: no record (identify fails)
        size_t phys;
        bool success;
    };
    // The number of phys follows the record's 16-bit count up to the 256 table entries. A count of
    // 0 is a success without phys, unlike a failing identify, which also leaves no phys but must
    // report the failure.
    const Case cases[] = {
        {"count 0", 0, 0, true},
        {"count 3", 3, 3, true},
        {"count 300: the 256 the tables hold", 300, 256, true},
        {"identify fails", -1, 0, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        if (c.count >= 0) {
            Bytes record(2560, 0);
            // The count is stored low byte first: 300 is 0x012C, giving 0x2C at 194 and 0x01 at
            // 195. Reading the low byte alone would yield 44 phys instead of 256.
            record[194] = static_cast<uint8_t>(c.count);
            record[195] = static_cast<uint8_t>(c.count >> 8);
            records->Set(7, record);
        }
        Core::OperationReturn result = Visit();
        EXPECT_EQ(c.success, result.IsSuccess()) << c.name;
        EXPECT_EQ(c.phys, Phys().size()) << c.name;
        if (!c.success) {
            // Either status attribute will do; what matters is that the failed result carries the
            // cause of the command failure.
            EXPECT_TRUE(result.HasAttribute(ATTR_NAME_SCSI_COMMAND_STATUS) ||
                        result.HasAttribute(ATTR_NAME_SCSI_STATUS))
                << c.name;
        }
        // The record of device number 7 only.
        for (const auto& command : sim->ReceivedControllerCommands()) {
            // The identify command splits the device number, low byte in CDB byte 2 and high byte
            // in byte 9, so number 7 appears as 7 and 0.
            if (command.opcode == 0x15) {
                EXPECT_EQ(7, command.cdb[2] | (command.cdb[9] << 8)) << c.name;
            }
        }
    }

    // A second visit merges into the same phys.
    Bytes record(2560, 0);
    // Continues on the tree of the last case, which had no record and so left no phys behind. Both
    // phys therefore come from the first visit below.
    record[194] = 2;
    records->Set(7, record);
    ASSERT_TRUE(Visit().IsSuccess());
    auto first = Phys();
    ASSERT_TRUE(Visit().IsSuccess());
    auto second = Phys();
    ASSERT_EQ(2u, second.size());
    // Comparing addresses is sound because first still owns its phys, so a new object could not
    // reuse their memory.
    EXPECT_EQ(first[0].get(), second[0].get());
    EXPECT_EQ(first[1].get(), second[1].get());
}

} // namespace
