// The SCSI command classes against a simulated disk: what the device
// received (CDB, direction, transfer length, data sent) and what each class
// made of the reply; and the outcome ScsiCommand::Send decodes.
#include "sysmod/commands/scsi_commands.h"

#include "platform/sim/adapters/array_controller.h"
#include "platform/sim/drive/scsi_disk.h"
#include "sysmod/passthrough.h"
#include "tests/sysmod/commands/command_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

using namespace Interface::SysMod;
using namespace CommandTests;
using Platform::BYTE;
using Platform::DWORD;
using Platform::Sim::DataDirection;

namespace {

// Copies instead of casting the pointer, because fields are read at odd addresses such as buffer +
// 21. The value is taken in the host's byte order, so a match shows that the command converted the
// big-endian field in place.
template <class T> T HostValue(const BYTE* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Fixture with one simulated disk whose pages hold marker values at the offsets the command
// classes are expected to convert or copy. Tests may still change the disk after SetUp through the
// shared pointer.
class ScsiCommands : public SimulatedPort {
protected:
    void SetUp() override {
        SimulatedPort::SetUp();
        Platform::Sim::ScsiIdentity identity;
        identity.vendor = "VASKSIM";
        identity.product = "DISK";
        identity.revision = "1.00";
        disk = std::make_shared<Platform::Sim::ScsiDisk>(identity);
        disk->logPages[0x02] = {0x02, 0x00, 0x00, 0x00};
        // The page length 0x10 covers two parameters of 8 bytes each: code 0 with data 1 to 4, and
        // code 4 with data 5 to 8. They let the two SMART reads show which parameter they started
        // from.
        disk->logPages[0x2F] = {0x2F, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x04, 1, 2,
                                3,    4,    0x00, 0x04, 0x03, 0x04, 5,    6,    7, 8};
        // Big-endian markers: 12 34 at bytes 21-22, a 64-bit value at 36-43 whose first and last
        // bytes are set, and one at 44-51 ending in 3. Setting both ends of a field exposes a
        // conversion that swaps too few bytes.
        Bytes wll(60, 0);
        wll[0] = 0x36;
        wll[21] = 0x12;
        wll[22] = 0x34;
        wll[36] = 0x01;
        wll[43] = 0x02;
        wll[51] = 0x03;
        disk->logPages[0x36] = wll;
        // The key is page code and subpage. The length byte 0x12 counts the 18 bytes after the
        // two-byte page header, 20 in total.
        disk->modePages[{0x08, 0x00}] = {0x08, 0x12, 0x04, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
        disk->supportedOperationCodes = {0x00, 0x00, 0x00, 0x08, 0x3B, 0, 0, 0, 0, 0, 0, 0};
        // READ CAPACITY returns the address of the last block, not the count, so one is added here
        // for the tests to see 0x12345678.
        disk->blockCount = 0x12345678ull + 1;
        node = Attach(1, disk);
    }

    std::shared_ptr<Platform::Sim::ScsiDisk> disk;
    std::string node;
};

// One row of the table below. `run` sends a command and checks what it made of the reply; the
// other fields are what the disk must have received, checked by the loop after `run` returns.
struct ClassCase {
    const char* name;
    std::function<void(ConcreteSCSIDevice&)> run; // sends and checks the post-processing
    Bytes cdb;
    DataDirection direction;
    size_t transfer; // data-in length, or data-out bytes
};

TEST_F(ScsiCommands, EveryClassSendsItsRequestAndPostProcessesTheReply) {
    // Shared by the cases and not cleared between them, so a case that depends on bytes the device
    // might not fill has to clear them itself.
    BYTE buffer[4096];
    const ClassCase cases[] = {
        {"ReportStandardInquiry",
         [&](ConcreteSCSIDevice& d) {
             ReportStandardInquiry c(buffer);
             // A fatal assertion inside a lambda leaves just that lambda. The loop goes on to
             // check the received request, which is why it makes its own count of requests.
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ("1.00", std::string(reinterpret_cast<char*>(buffer + 32), 4));
         },
         {0x12, 0x00, 0x00, 0x00, 0x5F, 0x00},
         DataDirection::In,
         95},
        {"SCSIIdentify 36",
         [&](ConcreteSCSIDevice& d) {
             SCSIIdentify c(buffer, 36);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
         },
         {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
         DataDirection::In,
         36},
        {"SCSIIdentify above 255 asks for 255",
         [&](ConcreteSCSIDevice& d) {
             // The allocation length is limited to 255, sent as 0xFF. Cutting 300 to one byte
             // would have asked for 44.
             SCSIIdentify c(buffer, 300);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
         },
         {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00},
         DataDirection::In,
         255},
        {"SCSIReadVPDPage",
         [&](ConcreteSCSIDevice& d) {
             SCSIReadVPDPage c(buffer, 64, 0x80);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x80, buffer[1]);
         },
         {0x12, 0x01, 0x80, 0x00, 0x40, 0x00},
         DataDirection::In,
         64},
        {"VPDPage80",
         [&](ConcreteSCSIDevice& d) {
             VPDPage80 c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ("SIMDISK0001", std::string(reinterpret_cast<char*>(buffer + 4), 11));
         },
         {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00},
         DataDirection::In,
         255},
        {"VPDPage83",
         [&](ConcreteSCSIDevice& d) {
             // No buffer is passed: the command keeps the page itself and offers its designators
             // through Begin and End, so they are copied out while it still exists.
             VPDPage83 c;
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             std::vector<Designator> list(c.Begin(), c.End());
             ASSERT_EQ(2u, list.size());
             EXPECT_EQ(3, list[0].designatorType);
             EXPECT_EQ(1, list[0].codeSet);
             EXPECT_EQ(16, list[0].length);
             // The identifier is binary, so both strings are built with their lengths rather than
             // from a terminated string; zero bytes are compared too.
             EXPECT_EQ(std::string(disk->naa.begin(), disk->naa.end()), list[0].bytes);
             EXPECT_EQ(0, list[1].designatorType);
             EXPECT_EQ(4u, list[1].bytes.size());
         },
         {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00},
         DataDirection::In,
         157},
        {"VPDPage86",
         [&](ConcreteSCSIDevice& d) {
             VPDPage86 c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x86, buffer[1]);
         },
         {0x12, 0x01, 0x86, 0x00, 0x40, 0x00},
         DataDirection::In,
         64},
        {"VPDPageD0",
         [&](ConcreteSCSIDevice& d) {
             VPDPageD0 c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0xD0, buffer[1]);
         },
         {0x12, 0x01, 0xD0, 0x00, 0x3C, 0x00},
         DataDirection::In,
         60},
        {"VolumeIdentification NAA 6",
         [&](ConcreteSCSIDevice& d) {
             // The 20 bytes are the 16-byte NAA 6 identifier followed by the 4-byte
             // vendor-specific one, both taken from a single read of page 0x83.
             BYTE record[20] = {};
             VolumeIdentification c(record);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0, std::memcmp(record, disk->naa.data(), 16));
             EXPECT_EQ(0, std::memcmp(record + 16, disk->vendorIdentifier.data(), 4));
         },
         {0x12, 0x01, 0x83, 0x00, 0x9D, 0x00},
         DataDirection::In,
         157},
        {"ReadSupportedLogPages",
         [&](ConcreteSCSIDevice& d) {
             // One bit per page: page / 8 picks the byte and page % 8 the bit. Pages 0x00 and 0x02
             // give 0x01 + 0x04 = 0x05 in byte 0, and page 0x2F, which is 47, gives bit 7 of byte
             // 5.
             BYTE map[32] = {};
             map[10] = 0x01; // an earlier call's bit stays
             ReadSupportedLogPages c(map);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x05, map[0]); // pages 0x00 and 0x02
             EXPECT_EQ(0x80, map[5]); // page 0x2F
             EXPECT_EQ(0x01, map[10]);
         },
         {0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
         DataDirection::In,
         260},
        {"ReadNVMESupportedLogPages",
         [&](ConcreteSCSIDevice& d) {
             // The same bit map: page 0x36 is 54, so byte 6, bit 6, or 0x40.
             BYTE map[32] = {};
             ReadNVMESupportedLogPages c(map);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x05, map[0]);
             EXPECT_EQ(0x40, map[6]); // page 0x36
         },
         {0x4D, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
         DataDirection::In,
         512},
        {"ReadWLLPage",
         [&](ConcreteSCSIDevice& d) {
             // The disk's page is 60 bytes long while 260 are asked for, and the buffer still
             // holds data from earlier cases; clearing it makes the rest known.
             std::memset(buffer, 0, 260);
             ReadWLLPage c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x1234, HostValue<uint16_t>(buffer + 21));
             EXPECT_EQ(0x0100000000000002ull, HostValue<uint64_t>(buffer + 36));
             EXPECT_EQ(3ull, HostValue<uint64_t>(buffer + 44));
         },
         {0x4D, 0x00, 0x76, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00},
         DataDirection::In,
         260},
        {"ReadWLLSmartPageParam0",
         [&](ConcreteSCSIDevice& d) {
             // Bytes 4-5 hold the code of the first parameter after the four-byte page header, so
             // the low byte shows where the reply began.
             ReadWLLSmartPageParam0 c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x00, buffer[5]); // first parameter code 0
         },
         {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00},
         DataDirection::In,
         16},
        {"ReadWLLSmartPageParam4",
         [&](ConcreteSCSIDevice& d) {
             // The parameter pointer in CDB bytes 5-6 is 4, and the 12 bytes asked for fit the
             // page header and one 8-byte parameter.
             ReadWLLSmartPageParam4 c(buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x04, buffer[5]); // from parameter 4 on
         },
         {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0C, 0x00},
         DataDirection::In,
         12},
        {"SCSIModeSense",
         [&](ConcreteSCSIDevice& d) {
             // The 0x08 in CDB byte 1 disables block descriptors, so the page follows the 8-byte
             // mode header directly and its code is at buffer[8].
             SCSIModeSense c(buffer, 64, 0x08, 0x00);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x08, buffer[8]);
         },
         {0x5A, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00},
         DataDirection::In,
         64},
        {"SCSIRead10",
         [&](ConcreteSCSIDevice& d) {
             // 1024 bytes are two blocks of 512. The first byte of each block read shows the low
             // byte of its address, 0x10 and then 0x11, so a wrong start or a repeated block would
             // be noticed.
             SCSIRead10 c(0x10, buffer, 1024);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x10, buffer[0]);
             EXPECT_EQ(0x11, buffer[512]);
         },
         {0x28, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x00},
         DataDirection::In,
         1024},
        {"SCSIRead16",
         [&](ConcreteSCSIDevice& d) {
             // The mask leaves an address of 1. The block count comes from the two sizes: 2048 /
             // 512 = 4.
             SCSIRead16 c(0x100000001ull & 0xFFFFFFull, buffer, 2048, 512);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
         },
         {0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
          0x00},
         DataDirection::In,
         2048},
        {"SCSIReadCapacity10",
         [&](ConcreteSCSIDevice& d) {
             // The reply is converted in place to host order: the last block address first, then
             // the block length at byte 4.
             SCSIReadCapacity10 c(0, buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x12345678u, HostValue<uint32_t>(buffer));
             EXPECT_EQ(512u, HostValue<uint32_t>(buffer + 4));
         },
         {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         DataDirection::In,
         8},
        {"SCSIReadCapacity16",
         [&](ConcreteSCSIDevice& d) {
             // Here the address is 64 bits wide, which moves the block length to byte 8.
             SCSIReadCapacity16 c(0, buffer);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ(0x12345678ull, HostValue<uint64_t>(buffer));
             EXPECT_EQ(512u, HostValue<uint32_t>(buffer + 8));
         },
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00},
         DataDirection::In,
         32},
        {"SCSIReportSupportedOpCodes",
         [&](ConcreteSCSIDevice& d) {
             // The last argument, 0x09, reaches CDB byte 2 as 0x01: the bit worth 8 is not sent.
             SCSIReportSupportedOpCodes c(buffer, 64, 0x3B, 0x05, 0x09);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_TRUE(c.GetBypassCache());
             EXPECT_TRUE(c.GetNoCacheStore());
             // A four-byte header comes first, so the opcode asked about is found at byte 4.
             EXPECT_EQ(0x3B, buffer[4]);
         },
         {0xA3, 0x0C, 0x01, 0x3B, 0x00, 0x05, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00},
         DataDirection::In,
         64},
        {"SCSIRequestSense",
         [&](ConcreteSCSIDevice& d) {
             SCSIRequestSense c(buffer, 18);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_TRUE(c.GetBypassCache());
             EXPECT_TRUE(c.GetNoCacheStore());
             EXPECT_EQ(0x70, buffer[0]);
         },
         {0x03, 0x00, 0x00, 0x00, 0x12, 0x00},
         DataDirection::In,
         18},
        {"SCSISanitize cryptographic erase",
         [&](ConcreteSCSIDevice& d) {
             // Action 3 is sent as 0x83, with the top bit added. Although a 16-byte buffer is
             // passed, this action has no parameters, so no data goes out and the length in the
             // CDB stays 0.
             SCSISanitize c(buffer, 16, 3, 0);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
         },
         {0x48, 0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         DataDirection::None,
         0},
        {"SCSISanitize overwrite with AUSE",
         [&](ConcreteSCSIDevice& d) {
             // 0x21 is action 1 with the AUSE bit 0x20, and becomes 0xA1. Just 8 of the 16 bytes
             // are sent: a four-byte header, whose last byte gives the pattern length of 4, and
             // the pattern.
             SCSISanitize c(buffer, 16, 0x21, 1);
             ASSERT_TRUE(ScsiCommand::Send(c, d));
             EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}),
                       disk->sanitizeRequests.back().parameters);
         },
         {0x48, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00},
         DataDirection::Out,
         8},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConcreteSCSIDevice device(node);
        // The disk keeps its requests across cases, so each case is judged by the growth of the
        // list: exactly one new request, with no extra query and no retry.
        size_t before = disk->Received().size();
        c.run(device);
        ASSERT_EQ(before + 1, disk->Received().size());
        const Platform::Sim::ScsiCommand& received = disk->Received().back();
        // Compared as hex text so that a mismatch prints the two CDBs in readable form.
        EXPECT_EQ(SenderTests::Hex(c.cdb), SenderTests::Hex(received.cdb));
        EXPECT_EQ(static_cast<int>(c.direction), static_cast<int>(received.direction));
        // Data sent is measured by the bytes that arrived, data read by the length asked for. A
        // case without data falls under the second and expects 0.
        size_t transfer =
            c.direction == DataDirection::Out ? received.dataOut.size() : received.dataInLength;
        EXPECT_EQ(c.transfer, transfer);
    }
}

TEST_F(ScsiCommands, CissScanReachesTheController) {
    auto controller = std::make_shared<Platform::Sim::ArrayController>();
    // The scan is aimed at a controller on its own node, not at the fixture's disk, and the
    // controller's counter shows that it arrived.
    std::string controllerNode = Attach(7, controller);
    ConcreteSCSIDevice device(controllerNode);
    CISSScan scan;
    EXPECT_TRUE(ScsiCommand::Send(scan, device));
    EXPECT_EQ(1u, controller->ScanCount());
}

TEST_F(ScsiCommands, DesignatorWalksStayWithinThePage) {
    // Page 0x83 of length 4 gives no designators; an NAA 5 designator does
    // not identify a volume and leaves the record alone; a designator running
    // past the 157 bytes, or past the bytes the device sent, is not taken.
    Bytes naa5 = {0x00, 0x83, 0x00, 0x18 + 4, 0x01, 0x03, 0x00, 0x10, 0x50, 1,  2,
                  3,    4,    5,    6,        7,    8,    9,    10,   11,   12, 13,
                  14,   15,   0x02, 0x00,     0x00, 0x04, 9,    9,    9,    9};
    Bytes shortPage = {0x00, 0x83, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00};
    // A page as long as the 157-byte read allows, 4 + 153, with one designator that would need
    // bytes 8 to 207.
    Bytes overrun(157, 0);
    overrun[1] = 0x83;
    overrun[3] = 153;
    overrun[4] = 0x01;
    overrun[5] = 0x00;
    overrun[7] = 200; // runs past the 157 bytes

    Platform::Sim::ScsiReply reply;
    reply.data = shortPage;
    disk->SetReply(0x12, 0x83, reply);
    ConcreteSCSIDevice device(node);
    // The same object is sent several times on purpose, so designators found in one reply must be
    // gone when the next one is read.
    VPDPage83 page;
    EXPECT_TRUE(ScsiCommand::Send(page, device));
    EXPECT_TRUE(page.Begin() == page.End());

    reply.data = overrun;
    disk->SetReply(0x12, 0x83, reply);
    EXPECT_TRUE(ScsiCommand::Send(page, device));
    EXPECT_TRUE(page.Begin() == page.End());

    // The page length (12) ends inside the second designator: only the
    // first lies within what the device sent.
    Bytes pastPage = {0x00, 0x83, 0x00, 0x0C, 0x02, 0x00, 0x00, 0x04, 9,    9,
                      9,    9,    0x01, 0x03, 0x00, 0x10, 0x60, 1,    2,    3};
    reply.data = pastPage;
    disk->SetReply(0x12, 0x83, reply);
    EXPECT_TRUE(ScsiCommand::Send(page, device));
    // Fatal because the lines after it dereference Begin(), which must not be done on an empty
    // range.
    ASSERT_EQ(1, std::distance(page.Begin(), page.End()));
    EXPECT_EQ(0, page.Begin()->designatorType);
    EXPECT_EQ(4, page.Begin()->length);

    // The page length (28) claims a second NAA designator the device sent
    // only half of: nothing is taken from the zeroed bytes it never sent.
    // The first, whole, is a SAS target port's (PIV, association 1).
    Bytes cut = {0x00, 0x83, 0x00, 0x1C, 0x61, 0x93, 0x00, 0x08, 0x50, 1, 2, 3,
                 4,    5,    6,    7,    0x01, 0x03, 0x00, 0x08, 0x60, 9, 9, 9};
    reply.data = cut;
    disk->SetReply(0x12, 0x83, reply);
    EXPECT_TRUE(ScsiCommand::Send(page, device));
    ASSERT_EQ(1, std::distance(page.Begin(), page.End()));
    // The header bytes 0x61 and 0x93 split into protocol 6 and code set 1, then the valid bit
    // 0x80, association 1 and type 3.
    EXPECT_EQ(6, page.Begin()->protocolIdentifier);
    EXPECT_TRUE(page.Begin()->protocolIdentifierValid);
    EXPECT_EQ(1, page.Begin()->association);
    EXPECT_EQ(3, page.Begin()->designatorType);
    EXPECT_EQ(1, page.Begin()->codeSet);
    EXPECT_EQ(std::string("\x50\x01\x02\x03\x04\x05\x06\x07", 8), page.Begin()->bytes);

    reply.data = naa5;
    disk->SetReply(0x12, 0x83, reply);
    BYTE record[20];
    std::memset(record, 0, sizeof(record));
    VolumeIdentification volume(record);
    // The transfer itself succeeds, but no designator identifies a volume, so the result of Send
    // is false.
    EXPECT_FALSE(ScsiCommand::Send(volume, device));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, record[i]);
    }
    EXPECT_EQ(9, record[16]); // the vendor-specific one is still copied
}

TEST_F(ScsiCommands, PostProcessingOnlyAfterSuccess) {
    // The next command gets key 5 with ASC 0x24. The map starts with 0x40 in byte 0, so both a
    // cleared map and one filled in from a failed read would show.
    disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 0});
    BYTE map[32] = {};
    map[0] = 0x40;
    ConcreteSCSIDevice device(node);
    ReadSupportedLogPages pages(map);
    EXPECT_FALSE(ScsiCommand::Send(pages, device));
    EXPECT_EQ(0x40, map[0]);
    EXPECT_EQ(0, map[5]);
}

TEST_F(ScsiCommands, ReadSixteenWithoutBlockSizeIsRefused) {
    BYTE buffer[512];
    ConcreteSCSIDevice device(node);
    // The last argument is the block size. With 0 there is no way to turn 512 bytes into a block
    // count, so the command is turned down before it reaches the disk.
    SCSIRead16 read(0, buffer, 512, 0);
    EXPECT_FALSE(ScsiCommand::Send(read, device));
    EXPECT_FALSE(read.GetCompletion());
    EXPECT_EQ(LOW_LEVEL_STATUS_REQUEST_REFUSED, read.GetLowLevelStatus());
    EXPECT_TRUE(disk->Received().empty());
}

// --- ScsiCommand::Send ------------------------------------------------------------

// A device whose transport counts nothing: it copies its page into the
// command's data, as much as the command asked for, and leaves the received
// length as the command set it.
class UncountingDevice : public SCSIDevice {
public:
    explicit UncountingDevice(Bytes page) : page_(std::move(page)) {}
    bool ExecuteSCSI(ScsiCommand& command) override {
        auto* request = command.GetRequest();
        // The copy is limited by the shorter of page and request, so it stays inside both buffers.
        // `receivedLength` is deliberately left alone, as the tests below depend on that.
        std::memcpy(request->data, page_.data(), std::min<size_t>(page_.size(), request->dataLength));
        return true;
    }
    // The remaining overrides exist because the class could not be instantiated without them; the
    // tests here go through ExecuteSCSI.
    bool IsReservedQueryOn() override { return false; }
    bool RescanBus() override { return false; }
    bool IsSISExpander() override { return false; }
    bool ExecuteSMP(SMPCommand&) override { return false; }
    bool SendSISAPIControl(BYTE) override { return false; }

private:
    Bytes page_;
};

// The identification page from a transport that counts nothing is read
// whole, by a new command and by one sent again after a shorter read.
TEST(UncountedAnswers, AnIdentificationPageIsReadWhole) {
    // An NAA 6 designator (16 bytes) and a vendor-specific one (4 bytes).
    Bytes page = {0x00, 0x83, 0x00, 0x1C, 0x01, 0x03, 0x00, 0x10, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                  10,   11,   12,   13,   14,   15,   0x02, 0x00, 0x00, 0x04, 7, 7, 7, 7};
    UncountingDevice device(page);
    VPDPage83 designators;
    ASSERT_TRUE(ScsiCommand::Send(designators, device));
    ASSERT_EQ(2, std::distance(designators.Begin(), designators.End()));
    EXPECT_EQ(16, designators.Begin()->length);

    BYTE record[20] = {};
    VolumeIdentification volume(record);
    ASSERT_TRUE(ScsiCommand::Send(volume, device));
    // The first identifier starts at byte 8, after the page header and its own header of four
    // bytes each. It ends at byte 23, so the second one, behind another four-byte header, starts
    // at 28.
    EXPECT_EQ(0, std::memcmp(record, page.data() + 8, 16));
    EXPECT_EQ(0, std::memcmp(record + 16, page.data() + 28, 4));

    // The same command object, its last send a four-byte read.
    VPDPage83 reused;
    // Imitates what a shorter read leaves behind. Finding both designators afterwards requires the
    // command to set the two lengths anew on each send; with 4 left in place just the page header
    // would be read.
    reused.GetRequest()->dataLength = 4;
    reused.GetRequest()->receivedLength = 4;
    ASSERT_TRUE(ScsiCommand::Send(reused, device));
    EXPECT_EQ(2, std::distance(reused.Begin(), reused.End()));
}

TEST_F(ScsiCommands, SendDecodesFixedAndDescriptorSenseAlike) {
    // The same three values sit at different places: key, ASC and ASCQ are in bytes 2, 12 and 13
    // of fixed sense, and in bytes 1, 2 and 3 of descriptor sense. A response code of 0x7F is
    // neither, so all three are expected to be 0.
    struct Case {
        const char* name;
        Bytes sense;
        BYTE key, asc, ascq;
    } cases[] = {
        {"fixed",
         {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0x24, 0x00},
         5,
         0x24,
         0},
        {"descriptor", {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, 5, 0x24, 0},
        {"deferred descriptor", {0x73, 0x06, 0x29, 0x01, 0, 0, 0, 0}, 6, 0x29, 1},
        {"unknown response code", {0x7F, 0x05, 0x24, 0x00, 0, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Sim::ScsiReply reply;
        reply.status = Platform::Sim::SCSI_STATUS_CHECK_CONDITION;
        reply.sense = c.sense;
        disk->SetReply(0x12, Platform::Sim::kNoPage, reply);
        ConcreteSCSIDevice device(node);
        BYTE buffer[95];
        ReportStandardInquiry command(buffer);
        EXPECT_FALSE(ScsiCommand::Send(command, device));
        // Completion is true although Send returned false: the device did answer, with a check
        // condition. Callers need both values to tell a refusal by the device from a transport
        // failure.
        EXPECT_TRUE(command.GetCompletion());
        EXPECT_EQ(2, command.GetSCSIStatus());
        EXPECT_EQ(c.key, command.GetSenseKey());
        EXPECT_EQ(c.asc, command.GetASC());
        EXPECT_EQ(c.ascq, command.GetASCQ());
    }
}

TEST(SenseDecoding, ReadsOnlyTheBytesReturned) {
    const BYTE fixed[18] = {0x70, 0, 0x06, 0x11, 0x22, 0x33, 0x44, 10, 0, 0, 0, 0, 0x29, 0x01};
    const BYTE descriptor[20] = {0x72, 0x05, 0x2C, 0x00, 0, 0, 0,    12,   0x00, 0x0A,
                                 0x80, 0,    0,    0,    0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    // `length` is how much of the sense counts as returned, even though the arrays are longer.
    // Fixed sense cut at 12 loses the ASC in byte 12, and cut at 5 it keeps two of the four
    // information bytes, 0x11220000. A descriptor that is cut yields no information at all, not a
    // part of it.
    struct Case {
        const char* name;
        const BYTE* sense;
        DWORD length;
        BYTE key, asc;
        DWORD information;
    } cases[] = {
        {"fixed, whole", fixed, 18, 6, 0x29, 0x11223344u},
        {"fixed, cut before the ASC", fixed, 12, 6, 0, 0x11223344u},
        {"fixed, cut inside the information", fixed, 5, 6, 0, 0x11220000u},
        {"descriptor, whole", descriptor, 20, 5, 0x2C, 0xAABBCCDDu},
        {"descriptor, information descriptor cut", descriptor, 18, 5, 0x2C, 0},
        {"nothing returned", fixed, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DecodedSense decoded = DecodeSense(c.sense, c.length);
        EXPECT_EQ(c.key, decoded.key) << c.name;
        EXPECT_EQ(c.asc, decoded.asc) << c.name;
        EXPECT_EQ(c.information, decoded.information) << c.name;
    }
}

TEST_F(ScsiCommands, SendAnsweredGoodLeavesTheOutcomeClear) {
    ConcreteSCSIDevice device(node);
    BYTE buffer[95];
    ReportStandardInquiry command(buffer);
    // Set before the send and checked after it, to show that Send leaves the caller's timeout as
    // it was.
    command.SetTimeout(7);
    EXPECT_TRUE(ScsiCommand::Send(command, device));
    EXPECT_TRUE(command.GetCompletion());
    EXPECT_EQ(0u, command.GetLowLevelStatus());
    EXPECT_EQ(0, command.GetSCSIStatus());
    EXPECT_EQ(0, command.GetSenseKey());
    // The request's sense area belonged to the send.
    EXPECT_EQ(nullptr, command.GetRequest()->sense);
    EXPECT_EQ(7u, command.GetRequest()->timeout);
}

TEST_F(ScsiCommands, TransportFailureClearsCompletion) {
    // A node whose device path does not exist: the open fails with 2.
    ConcreteSCSIDevice device(SenderTests::Node("\\\\.\\Scsi9:", "5", "SCSI:0:1:0"));
    BYTE buffer[95];
    ReportStandardInquiry command(buffer);
    EXPECT_FALSE(ScsiCommand::Send(command, device));
    EXPECT_FALSE(command.GetCompletion());
    // The low-level status is the system's own error code; 2 is the Windows code for a file that
    // was not found.
    EXPECT_EQ(2u, command.GetLowLevelStatus());
    // Nothing came back from a device, so status and sense are zero. A zero SCSI status therefore
    // means success only when completion is true.
    EXPECT_EQ(0, command.GetSCSIStatus());
    EXPECT_EQ(0, command.GetSenseKey());
    EXPECT_EQ(0, command.GetASC());
}

} // namespace
