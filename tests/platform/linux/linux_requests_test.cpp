// The Linux back end's control requests: the inquiry data from sysfs,
// SCSI pass-through as SG_IO on the device's sg node, the rescan, and the
// requests it does not serve. Requests are built and read at literal
// offsets.
#include "tests/platform/linux/fake_kernel.h"
#include "tests/platform/sim/sim_test_support.h"

#include <cerrno>
#include <functional>
#include <set>
#include <tuple>

#include "platform/devices/devio.h"
#include "platform/linux/back_end.h"
#include "platform/linux/linux_testing.h"

using namespace Platform;
using namespace LinuxTest;
using SimTest::Get32;
using SimTest::Put16;
using SimTest::Put32;
using SimTest::Put64;

namespace {

constexpr size_t kRequestSize = 56 + 32; // the request, then room for sense

class LinuxRequestsTest : public LinuxFixture {
protected:
    void SetUp() override {
        LinuxFixture::SetUp();
        sysfs->AddHost(2, "tcm_loopback", "tcm_loop_0/tcm_loop_adapter_0");
        sysfs->AddDevice("2:0:0:0", 0x00, InquiryData(0x00, "LIO-ORG", "disk0", "4.0"), "sg2", true);
        sysfs->AddDevice("2:0:1:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "1.40"), "sg3");
        handle = Open(GENERIC_READ | GENERIC_WRITE);
    }
    void TearDown() override {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        LinuxFixture::TearDown();
    }

    HANDLE Open(DWORD access) {
        return CreateFileA("\\\\.\\Scsi2:", access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // A pass-through request to 0:target:0 with a 6-byte CDB.
    Bytes Request(uint8_t target, uint8_t dataIn, void* data, uint32_t length, const Bytes& cdb,
                  uint32_t timeout = 20) {
        Bytes request(kRequestSize, 0);
        Put16(request, 0, 56);
        request[2] = 0xEE; // the status a failed request leaves as it was
        request[4] = target;
        request[6] = static_cast<uint8_t>(cdb.size());
        request[7] = 32; // sense room
        request[8] = dataIn;
        Put32(request, 12, length);
        Put32(request, 16, timeout);
        Put64(request, 24, reinterpret_cast<uintptr_t>(data));
        Put32(request, 32, 56); // sense offset
        std::copy(cdb.begin(), cdb.end(), request.begin() + 36);
        return request;
    }

    // Sends it: the OS error (0 on success) and the bytes returned.
    DWORD Send(Bytes& request, DWORD* returned = nullptr) {
        DWORD bytes = 0;
        SetLastError(0);
        BOOL ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, request.data(),
                                  static_cast<DWORD>(request.size()), request.data(),
                                  static_cast<DWORD>(request.size()), &bytes, nullptr);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return ok ? 0 : GetLastError();
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
};

const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

TEST_F(LinuxRequestsTest, InquiryDataListsEachBusAndUnitAtItsOffsets) {
    sysfs->AddDevice("2:1:2:3", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-20", "1.30"), "sg7");
    // sysfs without INQUIRY data of it: asked through its node.
    sysfs->AddDevice("2:0:4:0", 0x01, Bytes(), "sg9");
    transport->answer = [](sg_io_hdr_t& header) {
        Bytes data = InquiryData(0x01, "TAPE", "TAPE-1", "0001");
        std::memcpy(header.dxferp, data.data(), data.size());
        header.resid = static_cast<int>(header.dxfer_len - data.size());
        header.status = 0;
        return 0;
    };
    Bytes answer(1024, 0xCC);
    DWORD returned = 0;
    ASSERT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer.data(),
                                 static_cast<DWORD>(answer.size()), &returned, nullptr));
    // The INQUIRY went to the node the listing names for 2:0:4:0.
    ASSERT_EQ(1u, transport->sent.size());
    EXPECT_EQ((Bytes{0x12, 0, 0, 0, 96, 0}), transport->sent[0].cdb);
    EXPECT_EQ((std::vector<std::string>{"/dev/sg9"}), transport->opened);

    EXPECT_EQ(2, answer[0]); // buses
    // Bus 0: three units from 24; bus 1: one.
    EXPECT_EQ(3, answer[4]);
    EXPECT_EQ(0xFF, answer[5]);
    EXPECT_EQ(24u, Get32(answer, 8));
    EXPECT_EQ(1, answer[12]);
    struct Unit {
        size_t at;
        uint8_t path, target, lun, claimed, type;
        uint32_t next;
        const char* product;
    } units[] = {
        {24, 0, 0, 0, 1, 0x00, 72, "disk0"},
        {72, 0, 1, 0, 0, 0x0D, 120, "SEP-PRODUCT-01"},
        {120, 0, 4, 0, 0, 0x01, 0, "TAPE-1"},
        {168, 1, 2, 3, 0, 0x0D, 0, "SEP-PRODUCT-20"},
    };
    EXPECT_EQ(168u, Get32(answer, 16));
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.product);
        EXPECT_EQ(unit.path, answer[unit.at]);
        EXPECT_EQ(unit.target, answer[unit.at + 1]);
        EXPECT_EQ(unit.lun, answer[unit.at + 2]);
        EXPECT_EQ(unit.claimed, answer[unit.at + 3]);
        EXPECT_EQ(36u, Get32(answer, unit.at + 4));
        EXPECT_EQ(unit.next, Get32(answer, unit.at + 8));
        EXPECT_EQ(unit.type, answer[unit.at + 12]);
        EXPECT_EQ(std::string(unit.product),
                  std::string(answer.begin() + unit.at + 12 + 16, answer.begin() + unit.at + 12 + 32)
                      .substr(0, std::strlen(unit.product)));
    }
    EXPECT_EQ(216u, returned);

    // A buffer one byte short holds nothing.
    Bytes shortBuffer(returned - 1, 0xCC);
    SetLastError(0);
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, shortBuffer.data(),
                                 static_cast<DWORD>(shortBuffer.size()), &returned, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(Bytes(shortBuffer.size(), 0xCC), shortBuffer);
}

// Two HBAs: each host's listing holds its own devices only, whatever the
// other holds at the same channel, target and LUN, and each host's
// pass-through goes to its own device's node.
TEST_F(LinuxRequestsTest, EachHostListsAndReachesOnlyItsOwnDevices) {
    sysfs->AddHost(3, "vksas3", "platform");
    sysfs->AddDevice("3:0:1:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-20", "1.30"), "sg5");
    sysfs->AddDevice("3:0:7:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-02", "1.50"), "sg6");
    // The target, LUN and product of each unit a host's listing holds, read
    // at literal offsets (one bus).
    auto listing = [](HANDLE adapter) {
        Bytes answer(1024, 0);
        DWORD returned = 0;
        std::vector<std::tuple<unsigned, unsigned, std::string>> units;
        EXPECT_EQ(1, DeviceIoControl(adapter, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer.data(),
                                     static_cast<DWORD>(answer.size()), &returned, nullptr));
        EXPECT_EQ(1, answer[0]);
        for (uint32_t entry = Get32(answer, 8); entry != 0 && units.size() < 10; entry = Get32(answer, entry + 8)) {
            units.emplace_back(answer[entry + 1], answer[entry + 2],
                               std::string(answer.begin() + entry + 12 + 16, answer.begin() + entry + 12 + 30));
        }
        EXPECT_EQ(units.size(), answer[4]) << "the bus states another number of units than it lists";
        return units;
    };
    typedef std::vector<std::tuple<unsigned, unsigned, std::string>> Units;
    EXPECT_EQ((Units{{0, 0, "disk0         "}, {1, 0, "SEP-PRODUCT-01"}}), listing(handle));
    HANDLE other = CreateFileA("\\\\.\\Scsi3:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    EXPECT_EQ((Units{{1, 0, "SEP-PRODUCT-20"}, {7, 0, "SEP-PRODUCT-02"}}), listing(other));

    // 0:1:0 on each host: each its own node.
    transport->opened.clear();
    for (HANDLE adapter : {handle, other}) {
        Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
        DWORD bytes = 0;
        EXPECT_EQ(1, DeviceIoControl(adapter, IOCTL_SCSI_PASS_THROUGH_DIRECT, request.data(),
                                     static_cast<DWORD>(request.size()), request.data(),
                                     static_cast<DWORD>(request.size()), &bytes, nullptr));
    }
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3", "/dev/sg5"}), transport->opened);
    // No node of host 2 answers for host 3's 0:7:0.
    Bytes request = Request(7, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, Send(request));
    CloseHandle(other);
}

// One bus of an inquiry-data answer, read at literal offsets: the units it
// states and the entries its chain holds (target, LUN, InquiryDataLength).
struct ListedBus {
    unsigned stated = 0;
    std::vector<std::tuple<unsigned, unsigned, uint32_t>> chain;
};

ListedBus ReadBus(const Bytes& answer, unsigned bus) {
    ListedBus listed;
    const size_t busData = 4 + 8 * bus;
    listed.stated = answer[busData];
    for (uint32_t entry = Get32(answer, busData + 4); entry != 0 && listed.chain.size() < 300;
         entry = Get32(answer, entry + 8)) {
        EXPECT_EQ(bus, answer[entry]);
        listed.chain.emplace_back(answer[entry + 1], answer[entry + 2], Get32(answer, entry + 4));
    }
    return listed;
}

// A device that cannot be reached through a node of its own is listed
// without its INQUIRY data (it may be a processor: the listing is not
// whole), one whose address no entry or request can name is left out and
// its bus states a unit more than it lists; each with a line saying which
// and why. No request reaches it, nor, through a cut address, another.
TEST_F(LinuxRequestsTest, ADeviceThatCannotBeReachedIsListedAsNotReadWithALine) {
    typedef std::tuple<unsigned, unsigned, uint32_t> Entry;
    const Entry disk(0, 0, 36), processor(1, 0, 36);
    struct Case {
        const char* what;
        std::function<void(FakeSysfs&)> lay;
        const char* line;
        uint8_t target; // where a request then goes
        DWORD error;    // what it answers
        ListedBus bus;  // bus 0 of the listing
    } cases[] = {
        {"no scsi_generic entry", [](FakeSysfs& s) { s.AddDevice("2:0:5:0", 0x0D, Bytes(1, 0x0D), ""); },
         "vaskflash: SCSI device 2:0:5:0 is listed without its INQUIRY data, as not read: it has no sg node (is "
         "the sg module loaded?)\n",
         5, ERROR_IO_DEVICE, {3, {disk, processor, Entry(5, 0, 0)}}},
        {"a node not named sgK", [](FakeSysfs& s) { s.AddDevice("2:0:5:0", 0x0D, Bytes(1, 0x0D), "sg5x"); },
         "vaskflash: SCSI device 2:0:5:0 is listed without its INQUIRY data, as not read: its sg node \"sg5x\" is "
         "not named sgK\n",
         5, ERROR_IO_DEVICE, {3, {disk, processor, Entry(5, 0, 0)}}},
        {"a node named by a path", [](FakeSysfs& s) { s.AddDevice("2:0:5:0", 0x0D, Bytes(1, 0x0D), "..sg5"); },
         "vaskflash: SCSI device 2:0:5:0 is listed without its INQUIRY data, as not read: its sg node \"..sg5\" "
         "is not named sgK\n",
         5, ERROR_IO_DEVICE, {3, {disk, processor, Entry(5, 0, 0)}}},
        {"a malformed type",
         [](FakeSysfs& s) {
             s.AddDevice("2:0:5:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-05", "1.00"), "sg5");
             s.Write("devices/tcm_loop_0/tcm_loop_adapter_0/host2/target2:0:5/2:0:5:0/type", "enclosure\n");
         },
         "vaskflash: SCSI device 2:0:5:0 is listed without its INQUIRY data, as not read: its type \"enclosure\" "
         "is malformed\n",
         5, ERROR_IO_DEVICE, {3, {disk, processor, Entry(5, 0, 0)}}},
        // 300 is 44 in a byte: neither the listing nor a request to 44
        // reaches it.
        {"a target beyond a request's",
         [](FakeSysfs& s) { s.AddDevice("2:0:300:0", 0x0D, Bytes(1, 0x0D), "sg5"); },
         "vaskflash: SCSI device 2:0:300:0 is left out of its host's listing, which says a unit is missing: its "
         "channel, target or LUN is above 255, beyond a request's address\n",
         44, ERROR_DEVICE_NOT_CONNECTED, {3, {disk, processor}}},
        {"a LUN beyond a request's",
         [](FakeSysfs& s) { s.AddDevice("2:0:5:257", 0x0D, Bytes(1, 0x0D), "sg5"); },
         "vaskflash: SCSI device 2:0:5:257 is left out of its host's listing, which says a unit is missing: its "
         "channel, target or LUN is above 255, beyond a request's address\n",
         5, ERROR_DEVICE_NOT_CONNECTED, {3, {disk, processor}}},
        {"an entry not named H:C:T:L", [](FakeSysfs& s) { s.MakeFolder("class/scsi_device/2:0:x:0"); },
         "vaskflash: SCSI device entry \"2:0:x:0\" skipped: its name is not H:C:T:L\n", 5,
         ERROR_DEVICE_NOT_CONNECTED, {2, {disk, processor}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* left : {"class/scsi_device/2:0:5:0", "class/scsi_device/2:0:300:0",
                                 "class/scsi_device/2:0:5:257", "class/scsi_device/2:0:x:0",
                                 "devices/tcm_loop_0/tcm_loop_adapter_0/host2/target2:0:5",
                                 "devices/tcm_loop_0/tcm_loop_adapter_0/host2/target2:0:300"}) {
            sysfs->Remove(left);
        }
        Platform::Linux::ForgetSaidLinesForTesting();
        transport->opened.clear();
        c.lay(*sysfs);
        Bytes answer(1024, 0);
        DWORD returned = 0;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer.data(),
                                     static_cast<DWORD>(answer.size()), &returned, nullptr));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find(c.line)) << said;
        EXPECT_EQ(1, answer[0]);
        const ListedBus bus = ReadBus(answer, 0);
        EXPECT_EQ(c.bus.stated, bus.stated);
        EXPECT_EQ(c.bus.chain, bus.chain);
        // Nothing is opened for it, and a request to it fails.
        Bytes request = Request(c.target, 2, nullptr, 0, kTestUnitReady);
        EXPECT_EQ(c.error, Send(request));
        EXPECT_TRUE(transport->opened.empty());
    }
}

// What no listing can hold in full makes it say so: a failed INQUIRY for a
// device sysfs has no INQUIRY data of, more units on a bus than it holds,
// a channel beyond the listing's buses (255 would wrap their count to 0, an
// empty listing), a target above 255 on a bus of its own. What fits is
// listed as it is: a bus of exactly 255 units is whole.
TEST_F(LinuxRequestsTest, AListingThatCannotHoldEveryDeviceSaysSo) {
    typedef std::tuple<unsigned, unsigned, uint32_t> Entry;
    auto addUnits = [](FakeSysfs& s, unsigned channel, unsigned count) {
        for (unsigned unit = 0; unit < count; ++unit) {
            const std::string address = "2:" + std::to_string(channel) + ":" + std::to_string(unit) + ":0";
            s.AddDevice(address, 0x00, InquiryData(0x00, "LIO-ORG", "disk", "4.0"),
                        "sg" + std::to_string(100 + unit));
        }
    };
    struct Case {
        const char* what;
        std::function<void(FakeSysfs&, FakeTransport&)> lay;
        std::vector<std::string> lines;
        unsigned buses;
        unsigned bus;          // the bus looked at
        unsigned stated;       // the units it states
        size_t chained;        // the entries its chain holds
        Entry last;            // its chain's last entry
    } cases[] = {
        {"a failed INQUIRY",
         [](FakeSysfs& s, FakeTransport& t) {
             s.AddDevice("2:0:4:0", 0x0D, Bytes(), "sg9");
             t.answer = [](sg_io_hdr_t& header) {
                 header.status = 0x02; // CHECK CONDITION
                 return 0;
             };
         },
         {"vaskflash: SCSI device 2:0:4:0 is listed without its INQUIRY data, as not read: sysfs has no "
          "INQUIRY data of it, and an INQUIRY through sg9 failed (OS error 1117)\n"},
         1, 0, 3, 3, Entry(4, 0, 0)},
        {"channel 255",
         [](FakeSysfs& s, FakeTransport&) { s.AddDevice("2:255:0:0", 0x0D, Bytes(1, 0x0D), "sg9"); },
         {"vaskflash: SCSI device 2:255:0:0 is left out of its host's listing, which says a unit is missing: "
          "its channel is above 254, beyond a listing's buses\n"},
         1, 0, 3, 2, Entry(1, 0, 36)},
        {"a target above 255 on a bus of its own",
         [](FakeSysfs& s, FakeTransport&) { s.AddDevice("2:3:256:0", 0x0D, Bytes(1, 0x0D), "sg9"); },
         {"vaskflash: SCSI device 2:3:256:0 is left out of its host's listing, which says a unit is missing: "
          "its channel, target or LUN is above 255, beyond a request's address\n"},
         4, 3, 1, 0, Entry()},
        {"256 units on a bus", [&addUnits](FakeSysfs& s, FakeTransport&) { addUnits(s, 1, 256); },
         {"vaskflash: SCSI device 2:1:254:0 is left out of its host's listing, which says a unit is missing: "
          "its bus lists as many units as a listing holds\n",
          "vaskflash: SCSI device 2:1:255:0 is left out of its host's listing, which says a unit is missing: "
          "its bus lists as many units as a listing holds\n"},
         2, 1, 255, 254, Entry(253, 0, 36)},
        {"255 units on a bus", [&addUnits](FakeSysfs& s, FakeTransport&) { addUnits(s, 1, 255); }, {}, 2, 1,
         255, 255, Entry(254, 0, 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.lay(*sysfs, *transport);
        Bytes answer(64 * 1024, 0);
        DWORD returned = 0;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer.data(),
                                     static_cast<DWORD>(answer.size()), &returned, nullptr));
        const std::string said = ::testing::internal::GetCapturedStderr();
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::string::npos, said.find(line)) << said;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(std::string::npos, said.find("SCSI device")) << said;
        }
        EXPECT_EQ(c.buses, answer[0]);
        const ListedBus bus = ReadBus(answer, c.bus);
        EXPECT_EQ(c.stated, bus.stated);
        ASSERT_EQ(c.chained, bus.chain.size());
        if (c.chained > 0) {
            EXPECT_EQ(c.last, bus.chain.back());
        }
        // The host's other devices stay listed in full.
        const ListedBus first = ReadBus(answer, 0);
        ASSERT_GE(first.chain.size(), 2u);
        EXPECT_EQ((std::vector<Entry>{Entry(0, 0, 36), Entry(1, 0, 36)}),
                  std::vector<Entry>(first.chain.begin(), first.chain.begin() + 2));
    }
}

// The host's devices cannot be listed (sysfs's class folder unreadable):
// the listing fails, never reads as a host without devices, and a request
// fails without a device said to be gone.
TEST_F(LinuxRequestsTest, AnUnreadableDeviceListFailsTheRequests) {
    sysfs->Remove("class/scsi_device");
    sysfs->Write("class/scsi_device", "");
    Bytes answer(1024, 0xCC);
    DWORD returned = 7;
    ::testing::internal::CaptureStderr();
    SetLastError(0);
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, answer.data(),
                                 static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
    EXPECT_EQ(0u, returned);
    Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_IO_DEVICE, Send(request));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find("vaskflash: the SCSI devices of SCSI host 2 cannot be listed: " +
                                           sysfs->Root() + "/class/scsi_device cannot be read (Not a directory)\n"))
        << said;
    EXPECT_TRUE(transport->opened.empty());
}

TEST_F(LinuxRequestsTest, PassThroughCarriesEachDirectionToTheDevicesNode) {
    struct Case {
        const char* what;
        uint8_t dataIn;
        uint32_t length;
        int direction;
        int residual;
        uint32_t transferred;
    } cases[] = {
        {"data in, all of it", 1, 64, SG_DXFER_FROM_DEV, 0, 64},
        {"data in, less than asked", 1, 64, SG_DXFER_FROM_DEV, 24, 40},
        {"data out", 0, 48, SG_DXFER_TO_DEV, 0, 48},
        {"data out, the device took less", 0, 48, SG_DXFER_TO_DEV, 8, 40},
        {"no data", 2, 0, SG_DXFER_NONE, 0, 0},
        {"a residual beyond the length", 1, 16, SG_DXFER_FROM_DEV, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport->sent.clear();
        Bytes data(c.length, 0);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i + 1);
        }
        const Bytes sentData = data;
        transport->answer = [&c](sg_io_hdr_t& header) {
            if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
                std::memset(header.dxferp, 0x5A, header.dxfer_len);
            }
            header.status = 0;
            header.resid = c.residual;
            return 0;
        };
        const Bytes cdb = {0x3C, 0x02, 0x00, 0x00, 0x00, 0x40};
        Bytes request = Request(1, c.dataIn, c.length > 0 ? data.data() : nullptr, c.length, cdb, 20);
        DWORD returned = 0;
        ASSERT_EQ(0u, Send(request, &returned));
        ASSERT_EQ(1u, transport->sent.size());
        const SentRequest& sent = transport->sent[0];
        EXPECT_EQ(c.direction, sent.direction);
        EXPECT_EQ(c.length, sent.transferLength);
        EXPECT_EQ(cdb, sent.cdb);
        EXPECT_EQ(20000u, sent.timeout);
        EXPECT_EQ(32u, sent.senseRoom);
        if (c.direction == SG_DXFER_TO_DEV) {
            EXPECT_EQ(sentData, sent.dataOut);
        }
        if (c.direction == SG_DXFER_FROM_DEV) {
            EXPECT_EQ(Bytes(c.length, 0x5A), data);
        }
        EXPECT_EQ(0, request[2]); // GOOD
        EXPECT_EQ(0, request[7]); // no sense
        EXPECT_EQ(c.transferred, Get32(request, 12));
        EXPECT_EQ(56u, returned);
    }
    // The enclosure processor's own node, opened once for every request.
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3"}), transport->opened);
}

// A WRITE BUFFER (a download's chunk or its activation) waits at least two
// minutes before the kernel aborts it, whatever the request asks; a longer
// time-out is kept, and every other command keeps its own.
TEST_F(LinuxRequestsTest, AWriteBufferGetsTheDownloadsTimeOut) {
    struct Case {
        uint8_t opcode;
        uint32_t seconds;
        unsigned expected; // milliseconds
    } cases[] = {{0x3B, 1, 120000}, {0x3B, 119, 120000}, {0x3B, 300, 300000}, {0x3C, 1, 1000}, {0x12, 20, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opcode) + " " + std::to_string(c.seconds));
        transport->sent.clear();
        transport->answer = [](sg_io_hdr_t& header) {
            header.status = 0;
            return 0;
        };
        Bytes data(16, 0);
        Bytes request = Request(1, c.opcode == 0x3B ? 0 : 1, data.data(), 16, {c.opcode, 0, 0, 0, 0, 0}, c.seconds);
        ASSERT_EQ(0u, Send(request, nullptr));
        ASSERT_EQ(1u, transport->sent.size());
        EXPECT_EQ(c.expected, transport->sent[0].timeout);
    }
}

TEST_F(LinuxRequestsTest, ACheckConditionComesBackWithItsSense) {
    const Bytes sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
    transport->answer = [&sense](sg_io_hdr_t& header) {
        header.status = 0x02;
        header.driver_status = 0x08; // the sense flag
        std::memcpy(header.sbp, sense.data(), sense.size());
        header.sb_len_wr = static_cast<unsigned char>(sense.size());
        return 0;
    };
    Bytes data(32, 0);
    Bytes request = Request(1, 0, data.data(), 32, {0x3B, 0x0E, 0, 0, 0, 0});
    DWORD returned = 0;
    ASSERT_EQ(0u, Send(request, &returned));
    EXPECT_EQ(0x02, request[2]);
    EXPECT_EQ(sense.size(), request[7]);
    EXPECT_EQ(sense, Bytes(request.begin() + 56, request.begin() + 56 + sense.size()));
    EXPECT_EQ(56 + sense.size(), returned);

    // Sense beside a GOOD status is not the request's.
    transport->answer = [&sense](sg_io_hdr_t& header) {
        header.status = 0;
        std::memcpy(header.sbp, sense.data(), sense.size());
        header.sb_len_wr = static_cast<unsigned char>(sense.size());
        return 0;
    };
    request = Request(1, 0, data.data(), 32, {0x3B, 0x0E, 0, 0, 0, 0});
    ASSERT_EQ(0u, Send(request, &returned));
    EXPECT_EQ(0, request[7]);
    EXPECT_EQ(Bytes(32, 0), Bytes(request.begin() + 56, request.end()));
    EXPECT_EQ(56u, returned);
}

// What the kernel says of a request it could not carry to the device's
// answer fails it with an OS error, and leaves the request as it was: never
// a GOOD status.
TEST_F(LinuxRequestsTest, AHostOrDriverErrorFailsTheRequest) {
    struct Case {
        const char* what;
        int ioctlError;
        unsigned hostStatus;
        unsigned driverStatus;
        DWORD error;
    } cases[] = {
        {"no connection (the device gone)", 0, 0x01, 0, ERROR_DEVICE_NOT_CONNECTED},
        {"a bad target", 0, 0x04, 0, ERROR_DEVICE_NOT_CONNECTED},
        {"the host's time-out", 0, 0x03, 0, ERROR_SEM_TIMEOUT},
        {"an abort", 0, 0x05, 0, ERROR_IO_DEVICE},
        {"a reset", 0, 0x08, 0, ERROR_IO_DEVICE},
        {"a host error", 0, 0x07, 0, ERROR_IO_DEVICE},
        {"the driver's time-out", 0, 0, 0x06, ERROR_SEM_TIMEOUT},
        {"a driver error", 0, 0, 0x04, ERROR_IO_DEVICE},
        {"a driver error beside sense", 0, 0, 0x0C, ERROR_IO_DEVICE},
        {"the ioctl: no device", ENODEV, 0, 0, ERROR_DEVICE_NOT_CONNECTED},
        {"the ioctl: no rights", EACCES, 0, 0, ERROR_ACCESS_DENIED},
        {"the ioctl: an I/O error", EIO, 0, 0, ERROR_IO_DEVICE},
        {"the ioctl: interrupted", EINTR, 0, 0, ERROR_IO_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport->answer = [&c](sg_io_hdr_t& header) {
            header.status = 0;
            header.host_status = static_cast<unsigned short>(c.hostStatus);
            header.driver_status = static_cast<unsigned short>(c.driverStatus);
            return c.ioctlError;
        };
        Bytes data(16, 0);
        Bytes request = Request(1, 0, data.data(), 16, {0x3B, 0x0E, 0, 0, 0, 0});
        const Bytes before = request;
        DWORD returned = 7;
        EXPECT_EQ(c.error, Send(request, &returned));
        EXPECT_EQ(before, request);
        EXPECT_EQ(0u, returned);
    }
}

TEST_F(LinuxRequestsTest, AGoneDevicesNodeIsOpenedAgainAndARefusedOpenSaysWhy) {
    // Gone: the next request opens the node again.
    transport->answer = [](sg_io_hdr_t& header) {
        header.host_status = 0x01;
        return 0;
    };
    Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, Send(request));
    EXPECT_TRUE(transport->open.empty());
    transport->answer = nullptr;
    request = Request(1, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(0u, Send(request));
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3", "/dev/sg3"}), transport->opened);

    // A node that vanished since the listing, and one the user may not open.
    struct Case {
        uint8_t target;
        const char* node;
        int openError;
        DWORD error;
    } cases[] = {
        {0, "/dev/sg2", ENOENT, ERROR_DEVICE_NOT_CONNECTED},
        {0, "/dev/sg2", ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        {0, "/dev/sg2", EACCES, ERROR_ACCESS_DENIED},
        {0, "/dev/sg2", EPERM, ERROR_ACCESS_DENIED},
        {0, "/dev/sg2", EBUSY, ERROR_BUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openError);
        transport->openErrors[c.node] = c.openError;
        transport->sent.clear();
        request = Request(c.target, 2, nullptr, 0, kTestUnitReady);
        EXPECT_EQ(c.error, Send(request));
        EXPECT_TRUE(transport->sent.empty());
    }
    // A device the listing does not show: nothing is opened.
    transport->opened.clear();
    request = Request(9, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, Send(request));
    EXPECT_TRUE(transport->opened.empty());
}

// The node opened is asked which device it is: sg minors are reused (the
// listed processor gone and a disk come at its sgK between the listing and
// the open), and /dev may not match sysfs (nodes made by hand, a
// container). One that is not the listed device is closed unused, nothing
// sent to it, with a line; the next request asks again.
TEST_F(LinuxRequestsTest, ANodeThatIsNotTheListedDeviceIsClosedUnused) {
    struct Case {
        const char* what;
        const char* device; // what /dev/sg3 opens; null: it answers `error` to the question
        int error;
        DWORD answered;
        const char* line;
    } cases[] = {
        {"another target (a disk came at sg3)", "2:0:7:0", 0, ERROR_DEVICE_NOT_CONNECTED,
         "vaskflash: /dev/sg3 is not SCSI device 2:0:1:0 (it is 2:0:7:0): not used\n"},
        {"another host", "3:0:1:0", 0, ERROR_DEVICE_NOT_CONNECTED,
         "vaskflash: /dev/sg3 is not SCSI device 2:0:1:0 (it is 3:0:1:0): not used\n"},
        {"another channel", "2:1:1:0", 0, ERROR_DEVICE_NOT_CONNECTED,
         "vaskflash: /dev/sg3 is not SCSI device 2:0:1:0 (it is 2:1:1:0): not used\n"},
        {"another LUN", "2:0:1:1", 0, ERROR_DEVICE_NOT_CONNECTED,
         "vaskflash: /dev/sg3 is not SCSI device 2:0:1:0 (it is 2:0:1:1): not used\n"},
        {"no sg node", nullptr, ENOTTY, ERROR_DEVICE_NOT_CONNECTED,
         "vaskflash: /dev/sg3 is not SCSI device 2:0:1:0 (it does not say which device it is: Inappropriate "
         "ioctl for device): not used\n"},
        {"a device gone at once", nullptr, ENODEV, ERROR_DEVICE_NOT_CONNECTED, nullptr},
        {"the question failed", nullptr, EIO, ERROR_IO_DEVICE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport->nodeDevices.clear();
        transport->identifyErrors.clear();
        if (c.device != nullptr) {
            transport->nodeDevices["/dev/sg3"] = c.device;
        } else {
            transport->identifyErrors["/dev/sg3"] = c.error;
        }
        Platform::Linux::ForgetSaidLinesForTesting();
        transport->opened.clear();
        transport->sent.clear();
        Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.answered, Send(request));
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.line != nullptr) {
            EXPECT_NE(std::string::npos, said.find(c.line)) << said;
        }
        EXPECT_EQ((std::vector<std::string>{"/dev/sg3"}), transport->opened);
        EXPECT_TRUE(transport->sent.empty());
        EXPECT_TRUE(transport->open.empty());

        // The node the listed device's again: the next request opens it anew.
        transport->nodeDevices.clear();
        transport->identifyErrors.clear();
        request = Request(1, 2, nullptr, 0, kTestUnitReady);
        EXPECT_EQ(0u, Send(request));
        EXPECT_EQ((std::vector<std::string>{"/dev/sg3", "/dev/sg3"}), transport->opened);
        EXPECT_EQ(1u, transport->sent.size());
        // Kept for this handle and the later ones: gone with the back end.
        InstallBackEnd(Linux::MakeLinuxBackEnd());
        CloseHandle(handle);
        handle = Open(GENERIC_READ | GENERIC_WRITE);
        EXPECT_TRUE(transport->open.empty());
    }
}

// The senders open the adapter for every command: the node opened for one
// handle stays open for the next ones, as long as its device is there.
TEST_F(LinuxRequestsTest, ADevicesNodeStaysOpenForLaterHandlesWhileTheDeviceIsThere) {
    auto sendOnNewHandle = [this](uint8_t target) {
        CloseHandle(handle);
        handle = Open(GENERIC_READ | GENERIC_WRITE);
        Bytes request = Request(target, 2, nullptr, 0, kTestUnitReady);
        return Send(request);
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0u, sendOnNewHandle(1));
    }
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3"}), transport->opened);
    ASSERT_EQ(4u, transport->sent.size());
    for (const SentRequest& sent : transport->sent) {
        EXPECT_EQ(transport->sent[0].descriptor, sent.descriptor);
    }

    // The device replaced at its address: its node went, another came. The
    // next handle opens the new node, and the old one is closed.
    TakeDeviceAway("2:0:1:0");
    sysfs->AddDevice("2:0:1:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "1.40"), "sg4");
    transport->sent.clear();
    ASSERT_EQ(0u, sendOnNewHandle(1));
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3", "/dev/sg4"}), transport->opened);
    ASSERT_EQ(1u, transport->sent.size());
    ASSERT_EQ(1u, transport->open.size());
    EXPECT_EQ("/dev/sg4", transport->open.at(transport->sent[0].descriptor));

    // The device gone: not found, and nothing stays open.
    TakeDeviceAway("2:0:1:0");
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, sendOnNewHandle(1));
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(transport->open.empty());

    // The host gone with its device while the device's node was kept: the
    // adapter no longer opens.
    sysfs->AddDevice("2:0:1:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "1.40"), "sg4");
    ASSERT_EQ(0u, sendOnNewHandle(1));
    CloseHandle(handle);
    TakeDeviceAway("2:0:1:0");
    sysfs->Remove("class/scsi_host/host2");
    handle = Open(GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(INVALID_HANDLE_VALUE, handle);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(transport->open.empty());
}

// A processor unplugged after its node was kept: the node polls a hang-up,
// as the sg driver's does, so the next handle does not take it (its minor
// may be another device's by then). The request finds the device gone and
// goes nowhere.
TEST_F(LinuxRequestsTest, AKeptNodeWhoseDeviceWentIsNotTakenByTheNextHandle) {
    Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
    ASSERT_EQ(0u, Send(request));
    ASSERT_EQ(1u, transport->sent.size());
    const int kept = transport->sent[0].descriptor;
    CloseHandle(handle);
    ASSERT_EQ(1u, transport->open.count(kept)) << "the node was not kept for the next handle";

    TakeDeviceAway("2:0:1:0");
    transport->sent.clear();
    handle = Open(GENERIC_READ | GENERIC_WRITE);
    request = Request(1, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, Send(request));
    EXPECT_TRUE(transport->sent.empty()) << "a request went to the node of the device that went";
    EXPECT_EQ(0u, transport->open.count(kept)) << "the gone device's node is still open";
}

// At most 64 nodes stay open, the oldest replaced first while no slot is
// free, and none once the back end ends.
TEST_F(LinuxRequestsTest, TheKeptNodesAreBoundedAndClosedWithTheBackEnd) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    // A TEST UNIT READY to a new device at the target, on a handle of its
    // own: whether it was answered.
    auto sendToNewDevice = [this](unsigned target) {
        const std::string address = "2:0:" + std::to_string(target) + ":0";
        sysfs->AddDevice(address, 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-01", "1.40"),
                         "sg" + std::to_string(target));
        HANDLE opened = Open(GENERIC_READ | GENERIC_WRITE);
        Bytes request = Request(static_cast<uint8_t>(target), 2, nullptr, 0, kTestUnitReady);
        DWORD bytes = 0;
        BOOL answered = DeviceIoControl(opened, IOCTL_SCSI_PASS_THROUGH_DIRECT, request.data(),
                                        static_cast<DWORD>(request.size()), request.data(),
                                        static_cast<DWORD>(request.size()), &bytes, nullptr);
        CloseHandle(opened);
        return answered;
    };
    for (unsigned target = 10; target < 80; ++target) {
        EXPECT_EQ(1, sendToNewDevice(target));
    }
    EXPECT_EQ(70u, transport->opened.size());
    ASSERT_EQ(64u, transport->open.size());
    for (const auto& open : transport->open) {
        EXPECT_GE(open.second, std::string("/dev/sg16")) << "one of the six oldest is still open";
    }

    // The newest node dropped (its device answered "not connected"): the
    // next device takes its slot, and every other node stays open.
    transport->answer = [](sg_io_hdr_t& header) {
        header.host_status = 0x01;
        return 0;
    };
    Bytes request = Request(79, 2, nullptr, 0, kTestUnitReady);
    handle = Open(GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, Send(request));
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    transport->answer = nullptr;
    EXPECT_EQ(63u, transport->open.size());
    EXPECT_EQ(1, sendToNewDevice(90));
    std::set<std::string> open;
    for (const auto& node : transport->open) {
        open.insert(node.second);
    }
    EXPECT_EQ(64u, open.size());
    EXPECT_EQ(1u, open.count("/dev/sg16")) << "the oldest node was closed while a slot was free";
    EXPECT_EQ(1u, open.count("/dev/sg90"));
    InstallBackEnd(Linux::MakeLinuxBackEnd());
    EXPECT_TRUE(transport->open.empty());
}

TEST_F(LinuxRequestsTest, AMalformedRequestOrAHandleWithoutWriteAccessIsRefused) {
    Bytes data(16, 0);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"no CDB", [](Bytes& r) { r[6] = 0; }},
        {"a CDB of 17 bytes", [](Bytes& r) { r[6] = 17; }},
        {"a wrong length", [](Bytes& r) { Put16(r, 0, 48); }},
        {"no time-out", [](Bytes& r) { Put32(r, 16, 0); }},
        {"data without a buffer", [](Bytes& r) { Put64(r, 24, 0); }},
        {"sense beyond the buffer", [](Bytes& r) { Put32(r, 32, 80); }},
        {"sense over the request", [](Bytes& r) { Put32(r, 32, 40); }},
        {"an unknown direction", [](Bytes& r) { r[8] = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes request = Request(1, 0, data.data(), 16, kTestUnitReady);
        c.spoil(request);
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Send(request));
    }
    CloseHandle(handle);
    handle = Open(GENERIC_READ);
    Bytes request = Request(1, 2, nullptr, 0, kTestUnitReady);
    EXPECT_EQ(ERROR_ACCESS_DENIED, Send(request));
    EXPECT_TRUE(transport->opened.empty());
}

TEST_F(LinuxRequestsTest, ARescanWritesTheHostsScanAndOtherRequestsAreNotServed) {
    ASSERT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ("- - -", sysfs->Read("devices/tcm_loop_0/tcm_loop_adapter_0/host2/scsi_host/host2/scan"));

    Bytes buffer(512, 0);
    SimTest::Bytes csmi = SimTest::MiniportRequest(512, "CSMIALL", 1);
    struct Case {
        const char* what;
        DWORD code;
        uint8_t* in;
        DWORD inSize;
    } cases[] = {
        {"a CSMI request", IOCTL_SCSI_MINIPORT, csmi.data(), 512},
        {"ATA pass-through", IOCTL_ATA_PASS_THROUGH_DIRECT, buffer.data(), 48},
        {"the adapter's property query", IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(), 12},
        {"a disk's geometry", IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0},
        {"a volume's extents", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0},
        {"the SCSI address", IOCTL_SCSI_GET_ADDRESS, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(0, DeviceIoControl(handle, c.code, c.in, c.inSize, buffer.data(), 512, nullptr, nullptr));
        EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
    }
    EXPECT_TRUE(transport->opened.empty());

    // A host gone since its handle was opened.
    sysfs->Remove("devices/tcm_loop_0/tcm_loop_adapter_0/host2/scsi_host/host2/scan");
    SetLastError(0);
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_DEVICE_NOT_CONNECTED, GetLastError());
}

TEST_F(LinuxRequestsTest, TheSetUpCheckNamesEachEnclosureNodeThatWillNotOpen) {
    sysfs->AddDevice("2:0:2:0", 0x0D, InquiryData(0x0D, "VENDOR", "SEP-PRODUCT-02", "1.50"), "sg4");
    transport->openErrors["/dev/sg3"] = EACCES;
    transport->openErrors["/dev/sg4"] = ENOENT; // gone: the run finds that itself
    transport->openErrors["/dev/sg2"] = EACCES; // a disk: not the run's
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3 (enclosure processor 2:0:1:0): cannot be opened for reading "
                                        "and writing (Permission denied); run as root, or with read-write "
                                        "access to /dev/sg3"}),
              Platform::Linux::EnclosureNodeAccessProblems());
    EXPECT_EQ((std::vector<std::string>{"/dev/sg3", "/dev/sg4"}), transport->opened);
    EXPECT_TRUE(transport->open.empty());
    transport->openErrors.clear();
    EXPECT_TRUE(Platform::Linux::EnclosureNodeAccessProblems().empty());
    EXPECT_TRUE(transport->open.empty());
}

} // namespace
