/*
 * Runs the command cache against a simulated machine with one array controller and counts the
 * commands that reach the simulated devices: a count that does not grow means that the answer came
 * from memory. The fixture's helpers build read requests and send them through the cached read
 * functions. A test that expects answers to be stored calls CacheController first, which switches
 * the cache on and lets adapter discovery make the controller's record. From there the tests
 * change requests, flags and devices and look at what the record still holds.
 */
#include "../discovery/discovery_test_support.h"
#include "platform/sim/drive/logical_drive.h"
#include "sysmod/cache/cache_switches.h"
#include "sysmod/cache/cached_queries.h"
#include "sysmod/cache/command_cache.h"
#include "sysmod/discovery/storage_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace Interface::SysMod;
using DiscoveryTests::Split;
using Platform::Sim::Bytes;
using Platform::Sim::DriverKind;
using Platform::Sim::LunAddress;

const char* const kInstance = "PCI\\VEN_E7A0&DEV_0B21&SUBSYS_3101E7A1\\4&1";

class CommandCacheTest : public DiscoveryTests::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        adapter = machine->AddAdapter(DriverKind::ArrayController, "\\\\.\\Scsi0:");
        // These ids agree with kInstance, where SUBSYS_3101E7A1 has the subsystem's device first
        // and its vendor second.
        adapter->info.vendorId = 0xE7A0;
        adapter->info.deviceId = 0x0B21;
        adapter->info.subsystemVendorId = 0xE7A1;
        adapter->info.subsystemDeviceId = 0x3101;
        adapter->info.instanceId = kInstance;
        adapter->info.service = "QZCISSS3";
        controller = std::make_shared<Platform::Sim::ArrayController>();
        Bytes identify(64);
        // The bytes run from 1 to 64, so none is zero and a buffer that was only cleared cannot
        // pass for the reply.
        for (size_t i = 0; i < identify.size(); ++i) {
            identify[i] = static_cast<uint8_t>(i + 1);
        }
        controller->SetIdentifyController(identify);
        adapter->AddCissTarget(LunAddress{}, controller);
        // The address under which discovery files the controller's record; CacheController checks
        // that the two agree.
        node = Node("0", "CISS:0000000000000000", "ARRAY_CONTROLLER");
    }

    // All nodes share the instance id and device path, so the protocol address picks the target:
    // BMIC:1 reaches the drive added at LogicalDriveLun(1).
    std::string Node(const std::string& protocol, const std::string& address,
                     const std::string& type = std::string()) {
        NodeAddressFields fields;
        fields[NODE_FIELD_INSTANCE_ID] = kInstance;
        fields[NODE_FIELD_DEVICE_PATH] = "\\\\.\\Scsi0:";
        fields[NODE_FIELD_PROTOCOL_NUMBER] = protocol;
        fields[NODE_FIELD_PROTOCOL_ADDRESS] = address;
        fields[NODE_FIELD_DEVICE_TYPE] = type;
        return JoinNodeAddress(fields);
    }

    // The cache on, with an enabled record for the controller found by
    // adapter discovery.
    void CacheController() {
        CacheSetEnabled(true);
        CacheSetDefaultDeviceEnabled(true);
        // Built for its effect: the constructor runs the discovery that makes the record. Both
        // switches come first, so that the record is made and starts enabled.
        Discovery::StorageAdapterIterator iterator;
        ASSERT_TRUE(CacheIsDeviceEnabled(node));
    }

    struct Sense {
        std::vector<uint8_t> data;
        // Filled with 0xEE, so a test can tell sense bytes that the call wrote from bytes it left
        // alone.
        std::vector<uint8_t> sense = std::vector<uint8_t>(32, 0xEE);
        TransportRequest request;
    };

    // IDENTIFY CONTROLLER as a controller sense.
    bool Identify(Sense& s, size_t length, Platform::DWORD transferSize = 0, bool bypass = false,
                  bool noStore = false) {
        // The request points into the vectors of s, so it is good only until s is filled again or
        // goes away. Request and data start afresh on each call, and nothing of an earlier answer
        // can be taken for a new one.
        s.data.assign(length, 0);
        s.request = TransportRequest();
        s.request.direction = DIRECTION_IN;
        s.request.opcode = 0x11;
        s.request.data = s.data.data();
        s.request.dataLength = static_cast<Platform::DWORD>(length);
        s.request.sense = s.sense.data();
        s.request.senseLength = static_cast<Platform::DWORD>(s.sense.size());
        s.request.transferSize = transferSize;
        return CachedBMICRead(node, s.request, bypass, noStore);
    }

    bool Inquiry(const std::string& target, std::vector<uint8_t>& data, uint8_t allocation,
                 bool bypass = false) {
        // The fifth byte of a six-byte INQUIRY is the low byte of its allocation length; the data
        // buffer gets the same size, so a full reply fits.
        uint8_t cdb[6] = {0x12, 0, 0, 0, allocation, 0};
        uint8_t sense[32] = {};
        data.assign(allocation, 0);
        TransportRequest request;
        request.direction = DIRECTION_IN;
        request.cdb = cdb;
        request.cdbLength = 6;
        request.data = data.data();
        request.dataLength = allocation;
        request.sense = sense;
        request.senseLength = sizeof(sense);
        return CachedSCSIRead(target, request, bypass, false);
    }

    size_t ScsiCommandsC3() const { return ScsiCommands(*controller, 0xC3); }
    size_t ControllerCommands() const { return controller->ReceivedControllerCommands().size(); }
    // Looks at the first CDB byte only, so inquiries with different allocation lengths are counted
    // together.
    size_t ScsiCommands(const Platform::Sim::ScsiTarget& target, uint8_t opcode) const {
        return std::count_if(target.Received().begin(), target.Received().end(),
                             [&](const Platform::Sim::ScsiCommand& c) { return c.cdb[0] == opcode; });
    }

    std::shared_ptr<Platform::Sim::Adapter> adapter;
    std::shared_ptr<Platform::Sim::ArrayController> controller;
    std::string node;
};

TEST_F(CommandCacheTest, SwitchedOffEverySenseIsSent) {
    Sense s;
    EXPECT_TRUE(Identify(s, 64));
    EXPECT_TRUE(Identify(s, 64));
    // One command for each call: with the cache off, the same request twice is sent twice.
    EXPECT_EQ(2u, ControllerCommands());
    EXPECT_FALSE(CacheHasDevice(node));
}

TEST_F(CommandCacheTest, RepeatedSensesComeFromMemory) {
    CacheController();
    Sense first;
    ASSERT_TRUE(Identify(first, 64));
    EXPECT_TRUE(CacheHasEntries(node));

    Sense same;
    same.request.commandStatus = 9;
    ASSERT_TRUE(Identify(same, 64));
    EXPECT_EQ(1u, ControllerCommands());
    EXPECT_EQ(first.data, same.data);
    EXPECT_EQ(first.sense, same.sense);
    EXPECT_EQ(first.request.commandStatus, same.request.commandStatus);

    // 16 bytes are cut from the front of the 64 stored ones and the controller is not asked. The
    // sense buffer comes back zeroed, not with its 0xEE filling.
    Sense shorter;
    ASSERT_TRUE(Identify(shorter, 16));
    EXPECT_EQ(1u, ControllerCommands());
    EXPECT_EQ(std::vector<uint8_t>(first.data.begin(), first.data.begin() + 16), shorter.data);
    EXPECT_EQ(3, shorter.request.commandStatus);
    EXPECT_EQ(0, shorter.request.scsiStatus);
    EXPECT_EQ(std::vector<uint8_t>(32, 0), shorter.sense);

    // 128 bytes are more than the 64 stored, so memory cannot answer and the count goes to 2.
    Sense longer;
    ASSERT_TRUE(Identify(longer, 128));
    EXPECT_EQ(2u, ControllerCommands());
    // The length would fit what is stored, but the transfer size has to match as well: 64 instead
    // of 0 sends a third command.
    Sense otherTransfer;
    Identify(otherTransfer, 64, 64);
    EXPECT_EQ(3u, ControllerCommands());
}

TEST_F(CommandCacheTest, BypassNoStoreAndFailuresAreNotStored) {
    CacheController();
    Sense s;
    // The fourth argument passes the cache by, the fifth on the next call only forbids storing.
    // With nothing stored yet both reach the controller, which makes the count 2.
    ASSERT_TRUE(Identify(s, 64, 0, true));
    EXPECT_FALSE(CacheHasEntries(node));
    ASSERT_TRUE(Identify(s, 64, 0, false, true));
    EXPECT_FALSE(CacheHasEntries(node));
    EXPECT_EQ(2u, ControllerCommands());

    // The failure is used up by one request. The count goes from 2 to 3 with the successful
    // Identify after it, and that answer is the first one stored.
    adapter->FailRequests(Platform::Sim::RequestKind::CissPassThrough, Platform::ERROR_IO_DEVICE);
    EXPECT_FALSE(Identify(s, 64));
    EXPECT_FALSE(CacheHasEntries(node));
    EXPECT_TRUE(Identify(s, 64));
    EXPECT_TRUE(CacheHasEntries(node));
    ASSERT_TRUE(Identify(s, 64, 0, false, true)); // looked up: answered from memory
    EXPECT_EQ(3u, ControllerCommands());          // the failed request never reached it
}

TEST_F(CommandCacheTest, InquiriesDifferingInAllocationShareAnEntry) {
    CacheController();
    std::vector<uint8_t> big, small;
    // The larger inquiry has to go first: its 96 bytes contain the 36 asked for next. The CDBs
    // differ in the allocation byte, yet one command serves both.
    ASSERT_TRUE(Inquiry(node, big, 96));
    ASSERT_TRUE(Inquiry(node, small, 36));
    EXPECT_EQ(1u, ScsiCommands(*controller, 0x12));
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 36), small);
}

TEST_F(CommandCacheTest, TwoLogicalDrivesKeepTheirOwnInquiry) {
    auto first = std::make_shared<Platform::Sim::LogicalDrive>(1000);
    auto second = std::make_shared<Platform::Sim::LogicalDrive>(1000);
    first->SetIdentity({0, "VENDOR", "LOGICAL ONE", "1.00"});
    second->SetIdentity({0, "VENDOR", "LOGICAL TWO", "1.00"});
    adapter->AddCissTarget(Platform::Sim::LogicalDriveLun(1), first);
    adapter->AddCissTarget(Platform::Sim::LogicalDriveLun(2), second);
    CacheController();
    std::vector<uint8_t> one, two, again;
    // Both drives sit behind one controller and get the same CDB, so only the node's address can
    // keep their entries apart. The third inquiry repeats the first and comes from memory, which
    // leaves one command for each drive.
    ASSERT_TRUE(Inquiry(Node("0", "BMIC:1"), one, 36));
    ASSERT_TRUE(Inquiry(Node("0", "BMIC:2"), two, 36));
    ASSERT_TRUE(Inquiry(Node("0", "BMIC:1"), again, 36));
    // INQUIRY data has the product text from byte 16; the names here are 11 characters long and so
    // end before byte 27.
    EXPECT_EQ("LOGICAL ONE", std::string(one.begin() + 16, one.begin() + 27));
    EXPECT_EQ("LOGICAL TWO", std::string(two.begin() + 16, two.begin() + 27));
    EXPECT_EQ(one, again);
    EXPECT_EQ(1u, ScsiCommands(*first, 0x12));
    EXPECT_EQ(1u, ScsiCommands(*second, 0x12));
}

TEST_F(CommandCacheTest, AnythingButAReadEmptiesTheRecord) {
    CacheController();
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 5, 1}, 1);
    Sense s;
    ASSERT_TRUE(Identify(s, 64));
    // A map that is not in memory costs two 0xC3 commands; the second map adds none, so the count
    // stays at 2.
    ControllerDeviceMap first(node);
    ControllerDeviceMap second(node);
    EXPECT_EQ(1u, second.CountOfKind(0));
    EXPECT_EQ(2u, ScsiCommandsC3());

    // Memory does not notice the new device: the stored list still has one until the record is
    // emptied.
    controller->ReportPhysicalDevice({0, 0, 0, 0, 0, 0, 6, 1}, 1);
    TransportRequest write;
    uint8_t payload[8] = {};
    // This request sends data out, though it goes through CachedBMICRead. The record loses its
    // entries but stays enabled, so the third map asks again, finds both devices and brings the
    // 0xC3 count to 2 + 2 = 4.
    write.direction = DIRECTION_OUT;
    write.opcode = 0x95;
    write.data = payload;
    write.dataLength = sizeof(payload);
    CachedBMICRead(node, write, false, false);
    EXPECT_FALSE(CacheHasEntries(node));
    EXPECT_TRUE(CacheIsDeviceEnabled(node));
    ControllerDeviceMap third(node);
    EXPECT_EQ(2u, third.CountOfKind(0));
    EXPECT_EQ(4u, ScsiCommandsC3());
}

TEST_F(CommandCacheTest, SwitchesAndDeviceFlags) {
    CacheController();
    Sense s;
    ASSERT_TRUE(Identify(s, 64));
    EXPECT_TRUE(CacheSetEnabled(true)); // already on: records kept
    EXPECT_TRUE(CacheHasEntries(node));

    CacheSetDeviceEnabled("other", true); // no record: nothing
    EXPECT_FALSE(CacheHasDevice("other"));

    // Turning the flag off drops the entries but keeps the record, as does CacheInvalidateDevice
    // below, so the flag can be turned on again later.
    CacheSetDeviceEnabled(node, false);
    EXPECT_FALSE(CacheHasEntries(node));
    ASSERT_TRUE(Identify(s, 64));
    EXPECT_FALSE(CacheHasEntries(node)); // flag off: passes through
    CacheInvalidateDevice(node);
    EXPECT_TRUE(CacheHasDevice(node));

    CacheSetDeviceEnabled(node, true);
    ASSERT_TRUE(Identify(s, 64));
    // Off and on again does not bring the old entries back.
    CacheSetDeviceEnabled(node, false);
    CacheSetDeviceEnabled(node, true);
    EXPECT_FALSE(CacheHasEntries(node));

    // The answer is the state now in force, not the earlier one. Switching off also drops the
    // records and resets the default for new ones.
    EXPECT_FALSE(CacheSetEnabled(false));
    EXPECT_FALSE(CacheGetDefaultDeviceEnabled());
    EXPECT_FALSE(CacheHasDevice(node));
}

TEST_F(CommandCacheTest, ControllersAreCachedAgainAfterAnOffOnToggle) {
    CacheController();
    CacheSetEnabled(false);
    CacheSetEnabled(true);
    // The default was lost when the cache went off and does not come back with it, so it is set
    // again before discovery runs.
    CacheSetDefaultDeviceEnabled(true);
    EXPECT_FALSE(CacheHasDevice(node));
    // Cleared here so that the empty log further down speaks for the second iterator alone.
    machine->ClearRequestLog();
    Discovery::StorageAdapterIterator iterator;
    EXPECT_EQ(1u, iterator.arrayControllers.Size());
    EXPECT_TRUE(CacheIsDeviceEnabled(node));
    // The lists themselves stay those of the first run: nothing was asked.
    EXPECT_TRUE(machine->RequestLog().empty());
    Sense s;
    ASSERT_TRUE(Identify(s, 64));
    EXPECT_TRUE(CacheHasEntries(node));
}

TEST_F(CommandCacheTest, LogicalDevicesAndVolumeListsAreRemembered) {
    controller->ReportLogicalDevice({1, 0, 0, 0x40, 0, 0, 0, 0}, Bytes(16, 0xAB));
    CacheController();
    Common::list<std::string> external;
    Common::map<unsigned short, std::string> local;
    CachedLogicalDeviceMap(node, external, local);
    // The second call sends nothing, so the 0xC2 count below is that of the first call.
    CachedLogicalDeviceMap(node, external, local);
    EXPECT_EQ(1u, local.Size());
    EXPECT_EQ(2u, ScsiCommands(*controller, 0xC2)); // sizing and list, once

    Platform::Sim::DeviceNode disk;
    disk.instanceId = "SCSI\\DISK\\1";
    // The parent id ties the disk to the controller; both disks carry it, so both belong in this
    // node's volume list.
    disk.parentId = kInstance;
    disk.diskInterface = "\\\\?\\scsi#disk#1";
    machine->Os().AddNode(disk);
    machine->Os().AddDisk(disk.diskInterface, 1);
    EXPECT_EQ(1u, GetVolumeList(node).Size());
    // The second disk arrives after the list was read. The remembered list keeps showing one
    // volume until CacheClearDevice drops it, and the next call then finds two.
    machine->Os().AddNode([] {
        Platform::Sim::DeviceNode later;
        later.instanceId = "SCSI\\DISK\\2";
        later.parentId = kInstance;
        later.diskInterface = "\\\\?\\scsi#disk#2";
        return later;
    }());
    machine->Os().AddDisk("\\\\?\\scsi#disk#2", 2);
    EXPECT_EQ(1u, GetVolumeList(node).Size()); // remembered
    CacheClearDevice(node);
    EXPECT_EQ(2u, GetVolumeList(node).Size());
}

} // namespace
