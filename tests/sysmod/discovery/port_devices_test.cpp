// The enclosure processors of a plain SCSI adapter, from its port driver's
// listing of the logical units on each bus.
#include "discovery_test_support.h"
#include "platform/devices/devio.h"
#include "sysmod/command_failures.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "../trace_log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using DiscoveryTests::Device;
using DiscoveryTests::Split;
using Platform::Sim::Bytes;
using Platform::Sim::DriverKind;

std::string PlainNode(const std::string& path) {
    NodeAddressFields fields;
    fields[NODE_FIELD_INSTANCE_ID] = "PCI\\ADAPTER\\" + path.substr(4);
    fields[NODE_FIELD_DEVICE_PATH] = path;
    fields[NODE_FIELD_DEVICE_TYPE] = "DUMB_HBA";
    return JoinNodeAddress(fields);
}

std::vector<std::string> Processors(ControllerDeviceMap& map) {
    std::vector<std::string> out;
    for (auto it = map.BeginOfKind(6); it != map.EndOfKind(6); ++it) {
        out.push_back(Split(*it)[NODE_FIELD_PROTOCOL_ADDRESS]);
    }
    return out;
}

void Put32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// An entry at `offset`: path, target, lun, claimed 0, `length` INQUIRY bytes
// (a processor's type byte first), the next entry's offset.
void PutEntry(Bytes& bytes, size_t offset, uint8_t path, uint8_t target, uint8_t lun, uint32_t length,
              uint32_t next, uint8_t type = 0x0D) {
    if (bytes.size() < offset + 12 + length) {
        bytes.resize(offset + 12 + length, 0);
    }
    bytes[offset] = path;
    bytes[offset + 1] = target;
    bytes[offset + 2] = lun;
    Put32(bytes, offset + 4, length);
    Put32(bytes, offset + 8, next);
    if (length > 0) {
        bytes[offset + 12] = type;
    }
}

// A listing of `buses` buses (units, first entry) before its entries.
Bytes Listing(const std::vector<std::pair<uint8_t, uint32_t>>& buses) {
    Bytes bytes(4 + 8 * buses.size(), 0);
    bytes[0] = static_cast<uint8_t>(buses.size());
    for (size_t i = 0; i < buses.size(); ++i) {
        bytes[4 + 8 * i] = buses[i].first;
        Put32(bytes, 4 + 8 * i + 4, buses[i].second);
    }
    return bytes;
}

class PortListingTest : public DiscoveryTests::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        adapter = machine->AddAdapter(DriverKind::ScsiPort, "\\\\.\\Scsi3:");
        node = PlainNode("\\\\.\\Scsi3:");
    }

    // The processors listed, with the failures noted while listing.
    std::vector<std::string> List(CommandFailureList& failures) {
        BeginCommandFailureWatch();
        ControllerDeviceMap map;
        DiscoverUnmaskedPhysicalDevices(node, map);
        EndCommandFailureWatch();
        failures = CommandFailures();
        return Processors(map);
    }

    std::shared_ptr<Platform::Sim::Adapter> adapter;
    std::string node;
};

const CommandFailureList kNotFullyRead = {
    {"\\\\.\\Scsi3:", {"inquiry data of the adapter's logical units"}}};

// Every unit of type 0x0D on every bus is a processor at its
// "SCSI:bus:target:lun", reached at protocol 5 through the adapter's path;
// disks and ATA devices beside them are not.
TEST_F(PortListingTest, ProcessorsOfEveryBusAreListedAtTheirAddress) {
    adapter->AddScsiTarget(0, 0, 0, Device(0x00, "DISK"));
    adapter->AddScsiTarget(0, 5, 0, Device(0x0D, "ENCLOSURE A"));
    adapter->AddScsiTarget(0, 6, 1, Device(0x0D, "ENCLOSURE B"));
    adapter->AddAtaDevice(1, 0, 0, std::make_shared<Platform::Sim::AtaDevice>());
    adapter->AddScsiTarget(2, 9, 0, Device(0x0D, "ENCLOSURE C"));

    TestSupport::TraceLogCapture capture;
    BeginCommandFailureWatch();
    ControllerDeviceMap map;
    EXPECT_EQ(3u, DiscoverUnmaskedPhysicalDevices(node, map));
    EndCommandFailureWatch();
    EXPECT_TRUE(CommandFailures().empty());
    EXPECT_EQ((std::vector<std::string>{"SCSI:0:5:0", "SCSI:0:6:1", "SCSI:2:9:0"}), Processors(map));
    EXPECT_EQ(0u, map.CountOfKind(0));
    NodeAddressFields sep = Split(*map.BeginOfKind(6));
    EXPECT_EQ("5", sep[NODE_FIELD_PROTOCOL_NUMBER]);
    EXPECT_EQ("SEP", sep[NODE_FIELD_DEVICE_TYPE]);
    EXPECT_EQ("\\\\.\\Scsi3:", sep[NODE_FIELD_DEVICE_PATH]);
    EXPECT_EQ((std::vector<std::string>{
                  "Entered DiscoverUnmaskedPhysicalDevices", "Entered DiscoverSCSIPortDevices.",
                  "SES Device at SCSI:0:5:0. Product ID: ENCLOSURE A     ",
                  "SES Device at SCSI:0:6:1. Product ID: ENCLOSURE B     ",
                  "SES Device at SCSI:2:9:0. Product ID: ENCLOSURE C     ",
                  "DiscoverSCSIPortDevices discovered 3 devices",
                  "DiscoverUnmaskedPhysicalDevices discovered 3 devices"}),
              capture.Texts(8));
    // A processor gone from the bus is no longer listed.
    adapter->ScsiTargetAt(0, 6, 1)->LeaveFor(1000);
    CommandFailureList failures;
    EXPECT_EQ((std::vector<std::string>{"SCSI:0:5:0", "SCSI:2:9:0"}), List(failures));
}

// A listing larger than the first buffer is asked again in a larger one.
TEST_F(PortListingTest, ALargeListingIsReadWhole) {
    for (unsigned i = 0; i < 512; ++i) {
        adapter->AddScsiTarget(static_cast<uint8_t>(i / 128), static_cast<uint8_t>(i % 128), 0,
                               Device(0x0D, "ENCLOSURE"));
    }
    CommandFailureList failures;
    std::vector<std::string> listed = List(failures);
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(512u, listed.size());
    EXPECT_EQ("SCSI:3:127:0", listed.back());
    size_t listings = 0;
    for (const Platform::Sim::LoggedRequest& request : machine->RequestLog()) {
        listings += request.kind == Platform::Sim::RequestKind::ScsiGetInquiryData;
    }
    EXPECT_EQ(2u, listings); // 16 KiB, then 32 KiB
}

// A listing the driver does not give, or gives cut short by a fault, is no
// empty adapter: it is marked not fully read.
TEST_F(PortListingTest, AListingNotGivenMarksTheAdapter) {
    adapter->AddScsiTarget(0, 5, 0, Device(0x0D, "ENCLOSURE"));
    CommandFailureList failures;
    adapter->FailRequests(Platform::Sim::RequestKind::ScsiGetInquiryData, Platform::ERROR_IO_DEVICE);
    EXPECT_TRUE(List(failures).empty());
    EXPECT_EQ(kNotFullyRead, failures);

    machine->ScriptRequestFault(machine->RequestCount() + 1, Platform::Sim::RequestFaultKind::ShortReply);
    EXPECT_TRUE(List(failures).empty());
    EXPECT_EQ(kNotFullyRead, failures);
    EXPECT_TRUE(machine->RequestFaultLanded());

    EXPECT_EQ((std::vector<std::string>{"SCSI:0:5:0"}), List(failures));
    EXPECT_TRUE(failures.empty());
}

// A listing that contradicts itself is read only within the bytes received
// and never walked in a loop: what could be read is kept, and the adapter is
// marked not fully read.
TEST_F(PortListingTest, ABadListingKeepsWhatItCouldReadAndMarksTheAdapter) {
    struct Case {
        const char* what;
        Bytes listing;
        std::vector<std::string> listed;
    };
    std::vector<Case> cases;
    {
        // Two buses stated, one bus's bytes received.
        Bytes b = Listing({{1, 0}});
        b[0] = 2;
        cases.push_back({"shorter than its header says", b, {}});
    }
    {
        Bytes b = Listing({{1, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 0);
        b.resize(40); // the entry's INQUIRY bytes cut
        cases.push_back({"an entry cut short", b, {}});
    }
    {
        // The entry starts inside the reply, its header ends beyond it: its
        // next offset and INQUIRY data never arrived.
        Bytes b = Listing({{1, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 0);
        b.resize(26);
        cases.push_back({"a reply cut inside an entry's header", b, {}});
    }
    {
        Bytes b = Listing({{1, 0x1000}});
        cases.push_back({"a bus offset outside the reply", b, {}});
    }
    {
        Bytes b = Listing({{1, 2}});
        b.resize(64, 0);
        cases.push_back({"a bus offset into the bus table", b, {}});
    }
    {
        Bytes b = Listing({{2, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 0x2000);
        cases.push_back({"a next offset outside the reply", b, {"SCSI:0:5:0"}});
    }
    {
        Bytes b = Listing({{3, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 64);
        PutEntry(b, 64, 0, 6, 0, 36, 16); // back at the first
        cases.push_back({"a next offset back at an earlier entry", b, {"SCSI:0:5:0", "SCSI:0:6:0"}});
    }
    {
        // The next one inside this one's INQUIRY bytes, which read as a
        // processor's entry there: not taken.
        Bytes b = Listing({{2, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 40);
        PutEntry(b, 40, 0, 9, 0, 4, 0);
        cases.push_back({"a next offset inside the entry", b, {"SCSI:0:5:0"}});
    }
    {
        Bytes b = Listing({{3, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 64);
        PutEntry(b, 64, 0, 6, 0, 36, 0);
        cases.push_back({"more logical units than the chain holds", b, {"SCSI:0:5:0", "SCSI:0:6:0"}});
    }
    {
        Bytes b = Listing({{1, 16}});
        PutEntry(b, 16, 0, 5, 0, 36, 64);
        PutEntry(b, 64, 0, 6, 0, 36, 0);
        cases.push_back({"a chain longer than its units", b, {"SCSI:0:5:0"}});
    }
    {
        Bytes b = Listing({{1, 24}, {1, 24}});
        PutEntry(b, 24, 0, 5, 0, 36, 0);
        cases.push_back({"one entry on two buses", b, {"SCSI:0:5:0"}});
    }
    {
        Bytes b = Listing({{2, 16}});
        PutEntry(b, 16, 0, 4, 0, 0, 32);
        PutEntry(b, 32, 0, 5, 0, 36, 0);
        cases.push_back({"a unit without its INQUIRY data", b, {"SCSI:0:5:0"}});
    }
    {
        Bytes b(3, 1);
        cases.push_back({"no bus count", b, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adapter->SetInquiryDataReply(c.listing);
        CommandFailureList failures;
        EXPECT_EQ(c.listed, List(failures));
        EXPECT_EQ(kNotFullyRead, failures);
    }
    // The same layout, consistent, is read whole. A unit of type 0x0D whose
    // qualifier is 001b (its device not connected there) is no processor.
    Bytes whole = Listing({{3, 24}, {1, 168}});
    PutEntry(whole, 24, 0, 5, 0, 36, 72);
    PutEntry(whole, 72, 0, 6, 0, 36, 120, 0x00);
    PutEntry(whole, 120, 0, 7, 0, 36, 0, 0x2D);
    PutEntry(whole, 168, 1, 2, 0, 36, 0);
    adapter->SetInquiryDataReply(whole);
    CommandFailureList failures;
    EXPECT_EQ((std::vector<std::string>{"SCSI:0:5:0", "SCSI:1:2:0"}), List(failures));
    EXPECT_TRUE(failures.empty());
}

} // namespace
