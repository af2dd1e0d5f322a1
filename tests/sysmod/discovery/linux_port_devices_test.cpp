// The enclosure processors of a plain adapter the Linux kernel shows, read by
// the discovery from the Linux back end's listing: a device the back end
// cannot list in full leaves the adapter marked not fully read, never an
// adapter without it.
#include "tests/platform/linux/fake_kernel.h"

#include "sysmod/cache/cache_switches.h"
#include "sysmod/command_failures.h"
#include "sysmod/discovery/adapter_devices.h"
#include "sysmod/discovery/device_map.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Interface::SysMod;
using LinuxTest::Bytes;
using LinuxTest::FakeSysfs;
using LinuxTest::InquiryData;

// Lays a fake kernel afresh for a test through the base fixture and resets the command cache on
// both sides of it, so that no answer cached for one layout is read for the next.
class LinuxPortDevicesTest : public LinuxTest::LinuxFixture {
protected:
    void SetUp() override {
        LinuxFixture::SetUp();
        CacheResetForTesting();
    }
    void TearDown() override {
        CacheResetForTesting();
        LinuxFixture::TearDown();
    }

    // The processors the discovery finds behind host 0, with the failures
    // it noted.
    std::vector<std::string> List(CommandFailureList& failures) {
        NodeAddressFields fields;
        // Names the same function the test lays in sysfs: 0000:3b:00.0 with vendor e7a6 and device
        // 0c05. SUBSYS_ holds the subsystem device b005 before the subsystem vendor e7a1.
        fields[NODE_FIELD_INSTANCE_ID] = "PCI\\VEN_E7A6&DEV_0C05&SUBSYS_B005E7A1\\0000:3B:00.0&0";
        fields[NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi0:";
        fields[NODE_FIELD_DEVICE_TYPE] = "DUMB_HBA";
        // The watch must be open while the discovery runs, and CommandFailures() is read after it
        // ends.
        BeginCommandFailureWatch();
        ControllerDeviceMap map;
        ::testing::internal::CaptureStderr();
        DiscoverUnmaskedPhysicalDevices(JoinNodeAddress(fields), map);
        ::testing::internal::GetCapturedStderr();
        EndCommandFailureWatch();
        failures = CommandFailures();
        std::vector<std::string> processors;
        // Kind 6 holds the enclosure processors. The map gives whole joined addresses, so each is
        // split again to compare its protocol address alone.
        for (auto it = map.BeginOfKind(6); it != map.EndOfKind(6); ++it) {
            NodeAddressFields device;
            SplitNodeAddress(*it, device);
            processors.push_back(device[NODE_FIELD_PROTOCOL_ADDRESS]);
        }
        return processors;
    }
};

// Beside a processor that is read, one the listing cannot give in full.
TEST_F(LinuxPortDevicesTest, AProcessorTheListingCannotGiveLeavesTheAdapterNotFullyRead) {
    const CommandFailureList notFullyRead = {{"\\\\.\\Scsi0:", {"inquiry data of the adapter's logical units"}}};
    struct Case {
        const char* what;
        std::function<void(FakeSysfs&, LinuxTest::FakeTransport&)> lay; // null: nothing more
        bool whole;
    } cases[] = {
        {"nothing more", nullptr, true},
        {"a target above 255 (re-cabled)",
         [](FakeSysfs& s, LinuxTest::FakeTransport&) {
             // 260 does not fit in a byte. Cut to eight bits it would be 4, the target of the
             // processor every case already has, so the two would share one address.
             s.AddDevice("0:0:260:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-02", "1.50"), "sg3");
         },
         false},
        {"channel 255",
         [](FakeSysfs& s, LinuxTest::FakeTransport&) {
             s.AddDevice("0:255:0:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-02", "1.50"), "sg3");
         },
         false},
        {"no sg node",
         [](FakeSysfs& s, LinuxTest::FakeTransport&) {
             s.AddDevice("0:0:9:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-02", "1.50"), "");
         },
         false},
        {"no INQUIRY data in sysfs, and the INQUIRY fails",
         [](FakeSysfs& s, LinuxTest::FakeTransport& t) {
             // With no bytes in sysfs the data must come from an INQUIRY sent to the device.
             s.AddDevice("0:0:9:0", 0x0D, Bytes(), "sg3");
             t.answer = [](sg_io_hdr_t& header) {
                 // The call itself returns 0, as SG_IO does when the request was carried out; the
                 // failure shows in the header's host status alone.
                 header.host_status = 0x07; // DID_ERROR
                 return 0;
             };
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest sets the fixture up once per test, so it is rebuilt by hand here. Otherwise the
        // devices and the transport answer of one case would still be there in the next.
        TearDown();
        SetUp();
        sysfs->AddPciFunction("0000:3b:00.0", "0xe7a6", "0x0c05", "0xe7a1", "0xb005", "0x02", "vksas3");
        sysfs->AddHost(0, "vksas3", "pci0000:00/0000:3b:00.0");
        sysfs->AddDevice("0:0:4:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "2.00"), "sg2");
        if (c.lay) {
            c.lay(*sysfs, *transport);
        }
        CommandFailureList failures;
        // The readable processor is expected in every case: an unreadable neighbour adds a failure
        // but takes nothing from the list.
        EXPECT_EQ((std::vector<std::string>{"SCSI:0:4:0"}), List(failures));
        EXPECT_EQ(c.whole ? CommandFailureList() : notFullyRead, failures);
    }
}

} // namespace
