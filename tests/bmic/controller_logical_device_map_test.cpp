// The logical drives of a controller by number: those the controller
// reports, and a "BMIC:" node for one it does not.
#include "bmic/controller_logical_device_map.h"
#include "platform/sim/addresses.h"
#include "sysmod/node_address.h"
#include "tests/bmic/bmic_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace BmicTests;

namespace {

class LogicalDevices : public ControllerFixture {
protected:
    // REPORT LOGICAL LUNS (extended): 8-byte header with the list length
    // (big-endian), then 24-byte entries of LUN address and identifier.
    void ReportLogicalDrives(const std::vector<uint16_t>& numbers) {
        Bytes report(8 + 24 * numbers.size(), 0);
        uint32_t length = static_cast<uint32_t>(24 * numbers.size());
        report[0] = static_cast<uint8_t>(length >> 24);
        report[1] = static_cast<uint8_t>(length >> 16);
        report[2] = static_cast<uint8_t>(length >> 8);
        report[3] = static_cast<uint8_t>(length);
        for (size_t i = 0; i < numbers.size(); ++i) {
            Platform::Sim::LunAddress lun = Platform::Sim::LogicalDriveLun(numbers[i]);
            std::copy(lun.begin(), lun.end(), report.begin() + 8 + 24 * i);
            report[8 + 24 * i + 8] = static_cast<uint8_t>(0xA0 + i);
        }
        Platform::Sim::ScsiReply reply;
        reply.data = report;
        controller->SetReply(0xC2, Platform::Sim::kNoPage, reply);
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
    EXPECT_EQ(Field(reported->second, Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS),
              "CISS:0200004000000000");

    auto missing = map.Find(5);
    ASSERT_TRUE(missing != map.End());
    EXPECT_EQ(Field(missing->second, Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS), "BMIC:5");
    EXPECT_EQ(Field(missing->second, Interface::SysMod::NODE_FIELD_DEVICE_TYPE),
              "LOCAL_LOGICAL_DRIVE");
    EXPECT_EQ(map.LocalDevices().Size(), 3u);
    EXPECT_EQ(map.ExternalDevices().Size(), 0u);
}

} // namespace
