// The senders keep the node texts they read: commands to more devices than
// are kept, in turn and repeated, each still reach their own device.
#include "sysmod/senders.h"

#include "foundation/conversions.h"
#include "platform/sim/machine.h"
#include "platform/sim/scsi_target.h"
#include "tests/sysmod/sender_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Interface::SysMod;
using namespace SenderTests;

namespace {

const char PORT_PATH[] = "\\\\.\\Scsi3:";
const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const Platform::BYTE INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};

std::string Product(int target) {
    return "DISK " + std::to_string(target);
}

// The product name an INQUIRY through SendSCSIRequest read; empty on failure.
std::string InquiryProduct(const std::string& node) {
    Platform::BYTE data[36] = {0};
    TransportRequest request;
    request.direction = DIRECTION_IN;
    request.cdb = INQUIRY;
    request.cdbLength = sizeof(INQUIRY);
    request.data = data;
    request.dataLength = sizeof(data);
    if (!SendSCSIRequest(node, request)) {
        return std::string();
    }
    return Common::TrimString(std::string(reinterpret_cast<char*>(data + 16), 16));
}

TEST(SenderNodeTest, EveryCommandReachesItsOwnDeviceWhateverTheOrder) {
    using namespace Platform::Sim;
    auto machine = std::make_shared<Machine>();
    auto port = machine->AddAdapter(DriverKind::ScsiPort, PORT_PATH);
    auto array = machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH);
    const int devices = 12;
    for (int target = 0; target < devices; ++target) {
        port->AddScsiTarget(0, static_cast<uint8_t>(target), 0,
                            std::make_shared<ScsiDevice>(
                                ScsiIdentity{0x00, "VENDOR", Product(target), "1.00"}));
    }
    array->AddCissTarget(LunAddress{0, 0, 0, 0, 0, 0, 0, 0},
                         std::make_shared<ScsiDevice>(
                             ScsiIdentity{0x00, "VENDOR", "ARRAY DISK", "1.00"}));
    InstallMachine(machine);

    auto node = [](int target) {
        return Node(PORT_PATH, "5", "SCSI:0:" + std::to_string(target) + ":0");
    };
    for (int round = 0; round < 2; ++round) {
        for (int target = 0; target < devices; ++target) {
            EXPECT_EQ(InquiryProduct(node(target)), Product(target)) << target;
        }
    }
    // Alternating between two nodes, and the same address text on another
    // route (another node text).
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(InquiryProduct(node(3)), Product(3));
        EXPECT_EQ(InquiryProduct(Node(ARRAY_PATH, "0", "CISS:0000000000000000")), "ARRAY DISK");
    }
    // A node text that no longer routes is refused each time.
    EXPECT_EQ(InquiryProduct(Node(PORT_PATH, "9", "SCSI:0:1:0")), "");
    EXPECT_EQ(InquiryProduct(Node(PORT_PATH, "9", "SCSI:0:1:0")), "");
    UninstallMachine();
}

} // namespace
