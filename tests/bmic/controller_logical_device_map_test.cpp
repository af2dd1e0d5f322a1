// The logical drives of a controller by number: those the controller
// reports, and a "BMIC:" node for one it does not.
#include "bmic/controller_logical_device_map.h"
#include "platform/sim/addresses.h"
#include "sysmod/node_address.h"
#include "tests/bmic/bmic_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BmicTests;

namespace {

// Drives are reported to the simulated controller first, then a map is built from its node and
// searched by drive number; the node strings found are split into fields for checking.
class LogicalDevices : public ControllerFixture {
protected:
    // Each drive carries sixteen bytes of 0xA0 plus its number, so drive 2 gets 0xA2 throughout
    // and no two drives below 96 share a value.
    void ReportLogicalDrives(const std::vector<uint16_t>& numbers) {
        for (uint16_t number : numbers) {
            controller->ReportLogicalDevice(Platform::Sim::LogicalDriveLun(number),
                                            Bytes(16, static_cast<uint8_t>(0xA0 + number)));
        }
    }

    static std::string Field(const std::string& node, Interface::SysMod::NodeAddressField field) {
        Interface::SysMod::NodeAddressFields fields;
        Interface::SysMod::SplitNodeAddress(node, fields);
        return fields[field];
    }
};

TEST_F(LogicalDevices, ReportedDrivesAndOneWithoutAnOSDisk) {
    ReportLogicalDrives({0, 2});
    ControllerLogicalDeviceMap map(ControllerNode());
    auto reported = map.Find(2);
    ASSERT_TRUE(reported != map.End());
    // The address is the eight LUN bytes in hex, with the drive number in the first: 02 00 00 40
    // and four zeros.
    EXPECT_EQ(Field(reported->second, Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS),
              "CISS:0200004000000000");

    auto missing = map.Find(5);
    ASSERT_TRUE(missing != map.End());
    EXPECT_EQ(Field(missing->second, Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS), "BMIC:5");
    EXPECT_EQ(Field(missing->second, Interface::SysMod::NODE_FIELD_DEVICE_TYPE),
              "LOCAL_LOGICAL_DRIVE");
    // Reported drives 0 and 2 and the unreported 5 make three.
    EXPECT_EQ(map.LocalDevices().Size(), 3u);
    EXPECT_EQ(map.ExternalDevices().Size(), 0u);
}

} // namespace
