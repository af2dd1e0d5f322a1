// SMP pass-through of the CSMI host bus adapter driver to SAS expanders:
// REPORT GENERAL and DISCOVER replies at the standard offsets, refusals, and
// SSP and pause to the end devices behind an expander.
#include "platform/sim/request_fault.h"
#include "platform/sim/adapters/sas_expander.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Drives a simulated CSMI adapter through IOCTL_SCSI_MINIPORT and checks the answered buffer byte
// by byte. SetUp hangs a 12-phy expander on adapter phy 4, with two drives, a second expander and
// an enclosure device behind it. Requests are answered in place, so the tests read the layers in
// turn: whether the ioctl succeeded, the return code at 20, then the connection, SCSI or SMP
// result further in. Faults and reply scripts are set on the machine before the request they are
// meant for.
const SasAddress kExpander{0x50, 0x0A, 0x0B, 0x20, 0x00, 0x00, 0x00, 0x3F};
const SasAddress kCascaded{0x50, 0x0A, 0x0B, 0x20, 0x00, 0x00, 0x01, 0x3F};
const SasAddress kDisk{0x50, 0x0A, 0x0B, 0x30, 0x00, 0x00, 0x00, 0x01};
const SasAddress kSata{0x50, 0x0A, 0x0B, 0x30, 0x00, 0x00, 0x00, 0x02};
const SasAddress kSep{0x50, 0x0A, 0x0B, 0x20, 0x00, 0x00, 0x00, 0x3E};
const uint8_t kHbaPhy = 4;

// The 2,092-byte SMP pass-through with the request frame at 44.
Bytes SmpRequest(uint8_t phy, const SasAddress& destination, uint8_t function,
                 uint32_t requestLength, uint8_t phyIdentifier = 0) {
    // The size is 44 bytes before the request frame, 1,020 for that frame, 8 for the connection
    // byte at 1064 and the response count at 1068, and 1,020 for the response frame at 1072: 44 +
    // 1020 + 8 + 1020 = 2092.
    Bytes b = MiniportRequest(2092, "CSMISAS", 23);
    b[28] = phy;
    b[29] = 0xFF;
    PutBytes(b, 32, Bytes(destination.begin(), destination.end()));
    Put32(b, 40, requestLength);
    b[44] = 0x40;
    b[45] = function;
    // Byte 9 of the request frame (44 + 9), where DISCOVER names the phy it asks about.
    b[53] = phyIdentifier;
    return b;
}

class SimSmpTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::CsmiHba, "\\\\.\\Scsi4:");
        expander = std::make_shared<SasExpander>(kExpander, 12);
        expander->changeCount = 0x0102;
        expander->enclosureId = SasAddress{0x50, 0x0A, 0x0B, 0x20, 0, 0, 0, 0};
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "SAS DISK", "0001"});
        sep = std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "VENDOR", "ENCLOSURE", "0201"});
        // The attached phy number is set on this link alone; the DISCOVER test expects it at byte
        // 32 of the answer for phy 0.
        expander->AttachDevice(0, kDisk, disk).attachedPhy = 1;
        expander->AttachDevice(1, kSata, std::make_shared<ScsiDevice>(), SAS_TARGET_SATA);
        cascaded = std::make_shared<SasExpander>(kCascaded, 8);
        expander->AttachExpander(2, cascaded);
        expander->AttachDevice(3, kSep, sep).virtualPhy = true;
        adapter->AttachExpander(kHbaPhy, expander);
        handle = Open("\\\\.\\Scsi4:");
    }

    // Takes the request by value, so the caller's buffer stays as built and can be changed and
    // sent again. It expects the ioctl to succeed even when the driver refuses the request, since
    // a refusal shows in the return code at 20; tests that expect a failing ioctl call SendInPlace
    // themselves.
    Bytes Send(Bytes request) {
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        return request;
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<SasExpander> expander, cascaded;
    std::shared_ptr<ScsiDevice> disk, sep;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimSmpTest, ReportGeneralGivesThePhyCount) {
    Bytes reply = Send(SmpRequest(kHbaPhy, kExpander, 0x00, 4));
    EXPECT_EQ(0u, Get32(reply, 20));
    EXPECT_EQ(0, reply[1064]);          // connection accepted
    // The fourth byte of the frame header counts the 4-byte words after it: 0x10 words are 64
    // bytes, and the 4-byte header makes 68.
    EXPECT_EQ(68u, Get32(reply, 1068)); // response bytes
    EXPECT_EQ((Bytes{0x41, 0x00, 0x00, 0x10}), Slice(reply, 1072, 4));
    // SMP fields are big-endian, so 0x0102 reads 01 02, unlike the little-endian counts of the
    // driver's structure around the frame.
    EXPECT_EQ((Bytes{0x01, 0x02}), Slice(reply, 1072 + 4, 2)); // change count
    EXPECT_EQ(12, reply[1072 + 9]);
    EXPECT_EQ(Bytes(expander->enclosureId.begin(), expander->enclosureId.end()),
              Slice(reply, 1072 + 12, 8));

    LoggedRequest logged = machine->RequestLog().back();
    EXPECT_EQ(RequestKind::CsmiSmpPassThrough, logged.kind);
    EXPECT_EQ("CSMI:4:500A0B200000003F", logged.target);
    // For an SMP request the log's cdb holds the request frame, here the 4 bytes announced by the
    // request length.
    EXPECT_EQ((Bytes{0x40, 0x00, 0x00, 0x00}), logged.cdb);

    // A cascaded expander is reached through the same phy.
    reply = Send(SmpRequest(kHbaPhy, kCascaded, 0x00, 4));
    EXPECT_EQ(8, reply[1072 + 9]);
}

TEST_F(SimSmpTest, DiscoverDescribesEachPhy) {
    struct Case {
        uint8_t phy;
        uint8_t type;    // byte 12
        uint8_t targets; // byte 15
        SasAddress attached;
        uint8_t virtualBit; // byte 43
        uint8_t rate;       // byte 13
    };
    // Rows 0 to 3 mirror the attachments made in SetUp. Phy 4 exists but has nothing attached, so
    // DISCOVER succeeds for it with a zero type, rate and address.
    const Case cases[] = {
        {0, 0x10, 0x08, kDisk, 0x00, 0x0A},        {1, 0x10, 0x01, kSata, 0x00, 0x0A},
        {2, 0x20, 0x02, kCascaded, 0x00, 0x0A},    {3, 0x10, 0x08, kSep, 0x80, 0x0A},
        {4, 0x00, 0x00, SasAddress{}, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phy));
        Bytes reply = Send(SmpRequest(kHbaPhy, kExpander, 0x10, 12, c.phy));
        EXPECT_EQ(0u, Get32(reply, 20));
        EXPECT_EQ(116u, Get32(reply, 1068));
        const size_t r = 1072;
        EXPECT_EQ((Bytes{0x41, 0x10, 0x00, 0x1C}), Slice(reply, r, 4));
        EXPECT_EQ(c.phy, reply[r + 9]);
        EXPECT_EQ(c.type, reply[r + 12] & 0x70);
        EXPECT_EQ(c.rate, reply[r + 13] & 0x0F);
        EXPECT_EQ(c.targets, reply[r + 15]);
        EXPECT_EQ(Bytes(kExpander.begin(), kExpander.end()), Slice(reply, r + 16, 8));
        EXPECT_EQ(Bytes(c.attached.begin(), c.attached.end()), Slice(reply, r + 24, 8));
        EXPECT_EQ(c.virtualBit, reply[r + 43] & 0x80);
    }
    Bytes reply = Send(SmpRequest(kHbaPhy, kExpander, 0x10, 12, 0));
    EXPECT_EQ(1, reply[1072 + 32]); // attached phy identifier
}

// A refusal by the expander itself still counts as a delivered request: the return code stays 0,
// and the reason is byte 2 of a bare 4-byte response header that echoes the function.
TEST_F(SimSmpTest, FunctionResultsOfTheExpander) {
    struct Case {
        const char* name;
        uint8_t function;
        uint32_t requestLength;
        uint8_t phy;
        uint8_t result;
    };
    // Twelve phys are numbered 0 to 11, so 12 is the first that does not exist. An 8-byte DISCOVER
    // ends before byte 9, where the phy identifier belongs.
    const Case cases[] = {
        {"phy beyond the expander", 0x10, 12, 12, 0x10},
        {"DISCOVER frame too short for the phy", 0x10, 8, 0, 0x03},
        {"unknown function", 0x91, 4, 0, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply = Send(SmpRequest(kHbaPhy, kExpander, c.function, c.requestLength, c.phy));
        EXPECT_EQ(0u, Get32(reply, 20));
        EXPECT_EQ(0x41, reply[1072]);
        EXPECT_EQ(c.function, reply[1073]);
        EXPECT_EQ(c.result, reply[1074]);
        EXPECT_EQ(4u, Get32(reply, 1068));
    }
}

// Each case spoils one field of a REPORT GENERAL that would otherwise succeed, so its refusal has
// a single cause. Malformed requests give return code 3 with the connection byte 0; a destination
// that cannot be reached gives 1 with connection 3.
TEST_F(SimSmpTest, MalformedOrUndeliverableRequestsAreRefused) {
    struct Case {
        const char* name;
        void (*mend)(Bytes&);
        DWORD returnCode;
        uint8_t connection; // at 1064
    };
    // Lengths 3 and 1021 lie just outside the 4-byte frame header and the 1,020-byte request area.
    // Byte 39 is the last byte of the destination address, so 0x77 there names a device that was
    // not attached.
    const Case cases[] = {
        {"request length 3", [](Bytes& b) { Put32(b, 40, 3); }, 3, 0},
        {"request length 1021", [](Bytes& b) { Put32(b, 40, 1021); }, 3, 0},
        {"frame type", [](Bytes& b) { b[44] = 0x41; }, 3, 0},
        {"Length", [](Bytes& b) { Put32(b, 24, 2000); }, 3, 0},
        {"unknown SAS address", [](Bytes& b) { b[39] = 0x77; }, 1, 3},
        {"expander not on that phy", [](Bytes& b) { b[28] = 2; }, 1, 3},
        {"phy the adapter lacks", [](Bytes& b) { b[28] = 8; }, 2002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = SmpRequest(kHbaPhy, kExpander, 0x00, 4);
        c.mend(request);
        Bytes reply = Send(request);
        EXPECT_EQ(c.returnCode, Get32(reply, 20));
        EXPECT_EQ(c.connection, reply[1064]);
        EXPECT_EQ(0u, Get32(reply, 1068));
    }
    // This must come before the request below, which does reach the expander: the adapter has to
    // refuse all the cases above without passing a frame on.
    EXPECT_TRUE(expander->Received().empty());
    // Any phy (0xFF) finds the expander wherever it hangs.
    Bytes reply = Send(SmpRequest(0xFF, kExpander, 0x00, 4));
    EXPECT_EQ(0u, Get32(reply, 20));
}

TEST_F(SimSmpTest, PhyInformationShowsTheExpander) {
    Bytes reply = Send(MiniportRequest(2080, "CSMISAS", 20));
    ASSERT_EQ(0u, Get32(reply, 20));
    // Phy entries are 64 bytes each and start at 32, so phy 4 begins at 28 + 4 + 256 = 288. The
    // attached device is described 36 bytes in, at 324, and its SAS address starts at 336.
    const size_t entity = 28 + 4 + kHbaPhy * 64;
    EXPECT_EQ(0x20, reply[entity + 36]);     // attached: edge expander
    EXPECT_EQ(0x02, reply[entity + 36 + 3]); // target protocols: SMP
    EXPECT_EQ(Bytes(kExpander.begin(), kExpander.end()), Slice(reply, entity + 36 + 12, 8));
}

// The SSP INQUIRY to the SEP behind the expander (36 bytes in).
Bytes SepInquiry() {
    // The data area starts at 368. Its 36 bytes of room, the length in the INQUIRY CDB and the
    // data length at 96 must be changed together.
    Bytes request = MiniportRequest(368 + 36, "CSMISAS", 24);
    request[28] = kHbaPhy;
    request[29] = 0xFF;
    PutBytes(request, 32, Bytes(kSep.begin(), kSep.end()));
    PutBytes(request, 40, Bytes(kSep.begin(), kSep.end()));
    request[48] = 6;
    PutBytes(request, 52, InquiryCdb(36));
    Put32(request, 68, 1);
    Put32(request, 96, 36);
    return request;
}

TEST_F(SimSmpTest, SspAndPauseReachDevicesBehindTheExpander) {
    Bytes request = SepInquiry();
    Bytes reply = Send(request);
    EXPECT_EQ(0u, Get32(reply, 20));
    EXPECT_EQ(0x0D, reply[368]);
    EXPECT_EQ(1u, sep->Received().size());

    // Only the adapter phy changes. The address is still right, but the expander hangs on phy 4,
    // so the driver finds no path and answers with connection 3.
    request[28] = 0; // not the expander's phy
    reply = Send(request);
    EXPECT_EQ(1u, Get32(reply, 20));
    EXPECT_EQ(3, reply[100]);

    Bytes pause = MiniportRequest(100, "CSMISAS", 37);
    PutBytes(pause, 28, Bytes(kSep.begin(), kSep.end()));
    EXPECT_EQ(0u, Get32(Send(pause), 20));
    EXPECT_TRUE(adapter->IsPaused(kSep));
    Bytes resume = MiniportRequest(100, "CSMISAS", 38);
    PutBytes(resume, 28, Bytes(kSep.begin(), kSep.end()));
    EXPECT_EQ(0u, Get32(Send(resume), 20));
    EXPECT_FALSE(adapter->IsPaused(kSep));
}

// One fault at one numbered request: each kind as the host sees it, and the
// requests before and after it untouched.
TEST_F(SimSmpTest, ARequestFaultHitsOnlyItsRequest) {
    // The connection byte is compared only when the return code is not 0, the SCSI status and data
    // count only when it is 0, and none of them when the ioctl fails.
    struct Case {
        RequestFaultKind kind;
        bool ioctlFails;
        uint32_t returnCode;
        uint8_t connection; // 100
        uint8_t scsiStatus; // 105
        uint32_t dataBytes; // 364
    };
    const Case cases[] = {
        {RequestFaultKind::Failed, true, 0, 0, 0, 0},
        {RequestFaultKind::ReturnCode, false, 1, 0, 0, 0},
        {RequestFaultKind::CheckCondition, false, 0, 0x00, 0x02, 0},
        {RequestFaultKind::Busy, false, 0, 0x00, 0x08, 0},
        {RequestFaultKind::ShortReply, false, 0, 0x00, 0x00, 0},
        {RequestFaultKind::Vanish, false, 1, 0x03, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RequestFaultKindName(c.kind));
        size_t before = machine->RequestCount();
        // The request count so far is the base: before + 1 is the untouched first INQUIRY and
        // before + 2 the one to be hit. Another request sent in between would take the fault
        // instead.
        machine->ScriptRequestFault(before + 2, c.kind);
        Bytes first = SepInquiry();
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, first));
        EXPECT_EQ(0x0D, first[368]);
        Bytes hit = SepInquiry();
        EXPECT_EQ(!c.ioctlFails, SendInPlace(handle, IOCTL_SCSI_MINIPORT, hit));
        EXPECT_TRUE(machine->RequestFaultLanded());
        if (!c.ioctlFails) {
            EXPECT_EQ(c.returnCode, Get32(hit, 20));
            if (c.returnCode == 0) {
                EXPECT_EQ(c.scsiStatus, hit[105]);
                EXPECT_EQ(c.dataBytes, Get32(hit, 364));
            } else {
                EXPECT_EQ(c.connection, hit[100]);
            }
        } else {
            EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
        }
        if (c.kind == RequestFaultKind::Vanish) {
            // Gone for a while: DISCOVER shows no device on its phy; then back.
            Bytes discover = Send(SmpRequest(kHbaPhy, kExpander, 0x10, 12, 3));
            EXPECT_EQ(0x00, discover[1072 + 12] & 0x70);
            EXPECT_EQ(Bytes(8, 0), Slice(discover, 1072 + 24, 8));
            // The enclosure device must be back before the INQUIRY after this branch, which
            // expects a good answer whatever the fault was.
            AdvanceVirtualTime(kVanishedMilliseconds);
            discover = Send(SmpRequest(kHbaPhy, kExpander, 0x10, 12, 3));
            EXPECT_EQ(0x10, discover[1072 + 12] & 0x70);
        }
        Bytes after = SepInquiry();
        EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, after));
        EXPECT_EQ(0u, Get32(after, 20));
        EXPECT_EQ(0x00, after[105]);
        EXPECT_EQ(0x0D, after[368]);
    }
    // A kind the request cannot take (no SCSI target in a DISCOVER) misses.
    machine->ScriptRequestFault(machine->RequestCount() + 1, RequestFaultKind::CheckCondition);
    Send(SmpRequest(kHbaPhy, kExpander, 0x10, 12, 0));
    EXPECT_FALSE(machine->RequestFaultLanded());
}

// Scripted short replies reach any target; every request kind can fail,
// those classed as other too (the adapter property query).
TEST_F(SimSmpTest, ShortRepliesAndFailuresOfOtherRequests) {
    // The reply to INQUIRY (0x12) is cut to 8 bytes once. The status stays good, so only the data
    // count at 364 shows the cut, and the next INQUIRY gets all 36 bytes.
    sep->ScriptShortReply(8, 1, 0x12);
    Bytes cut = SepInquiry();
    EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, cut));
    EXPECT_EQ(0x00, cut[105]);
    EXPECT_EQ(8u, Get32(cut, 364));
    Bytes whole = SepInquiry();
    EXPECT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, whole));
    EXPECT_EQ(36u, Get32(whole, 364));

    adapter->FailRequests(RequestKind::Other, ERROR_BUSY, 1);
    Bytes query(12, 0);
    Bytes reply(512, 0);
    DWORD returned = 0;
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, query.data(), 12, reply.data(),
                                 512, &returned, nullptr));
    EXPECT_EQ(ERROR_BUSY, GetLastError());
    // The single scripted failure was spent on the query above, so this control code gets the
    // driver's own refusal and not ERROR_BUSY.
    EXPECT_EQ(0, DeviceIoControl(handle, 0x00012345, query.data(), 12, reply.data(), 512, &returned,
                                 nullptr));
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
}

} // namespace

// A reply script (platform/sim/reply_script.h) over REPORT GENERAL: each
// chunk replaces, patches or fails one request; the response area stays
// within its 1,020 bytes and an empty frame gives no response bytes.
TEST_F(SimSmpTest, ScriptedRepliesStayInsideTheResponseArea) {
    struct Case {
        const char* name;
        Bytes chunk;            // form, then body
        bool ioctlFails;
        DWORD returned;         // bytes DeviceIoControl reports
        uint32_t responseBytes; // 1068
        Bytes frame;            // the response frame's first bytes, at 1072
    };
    Bytes longFrame(2000, 0x41);
    longFrame.insert(longFrame.begin(), 1); // form 1: the frame is the body
    // The first chunk byte picks the form, modulo 5, so 7 acts as 2; numbers after it are
    // little-endian. Form 2 takes a cut length, an offset and bytes to write: 04 00, 02 00, 7E
    // leaves 4 response bytes with 7E at byte 2. Form 3 takes a buffer offset, the returned count
    // and bytes: 2C 04 is 1068, so 05 00 00 00 overwrites the response count while 0A 00 reports
    // 10 bytes. A count of FF FF is capped at 2092.
    const Case cases[] = {
        {"own answer", {}, false, 2092, 68, {0x41, 0x00, 0x00, 0x10}},
        {"own answer, form 0", {0x00, 0x99}, false, 2092, 68, {0x41, 0x00, 0x00, 0x10}},
        // An empty frame once reached a copy with no source.
        {"empty frame", {0x01}, false, 2092, 0, {0x00, 0x00, 0x00, 0x00}},
        {"frame longer than the area", longFrame, false, 2092, 1020, {0x41, 0x41, 0x41, 0x41}},
        {"patched: cut to 4, 7Eh at 2", {0x02, 0x04, 0x00, 0x02, 0x00, 0x7E}, false, 2092, 4,
         {0x41, 0x00, 0x7E, 0x10}},
        {"raw: response bytes 5, 10 bytes returned", {0x03, 0x2C, 0x04, 0x0A, 0x00, 0x05, 0x00, 0x00, 0x00},
         false, 10, 5, {0x41, 0x00, 0x00, 0x10}},
        {"raw: returned capped at the buffer", {0x03, 0x00, 0x00, 0xFF, 0xFF}, false, 2092, 68,
         {0x41, 0x00, 0x00, 0x10}},
        {"fail", {0x04}, true, 0, 0, {}},
        {"form taken modulo the form count", {0x07, 0x04, 0x00, 0x00, 0x00}, false, 2092, 4,
         {0x41, 0x00, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A script is one flags byte, then chunks that each follow a two-byte little-endian
        // length: the long frame's 2,001 bytes give D1 07. The empty chunk still needs its zero
        // length to count as used.
        Bytes script{0x00, static_cast<uint8_t>(c.chunk.size()), static_cast<uint8_t>(c.chunk.size() >> 8)};
        script.insert(script.end(), c.chunk.begin(), c.chunk.end());
        machine->SetReplyScript(script);
        Bytes request = SmpRequest(kHbaPhy, kExpander, 0x00, 4);
        DWORD returned = 0;
        // Clears any earlier error, so the ERROR_IO_DEVICE check below can only be met by this
        // request.
        SetLastError(0);
        EXPECT_EQ(!c.ioctlFails, SendInPlace(handle, IOCTL_SCSI_MINIPORT, request, &returned));
        EXPECT_EQ(c.returned, returned);
        if (c.ioctlFails) {
            EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
            continue;
        }
        EXPECT_EQ(c.responseBytes, Get32(request, 1068));
        EXPECT_EQ(c.frame, Slice(request, 1072, c.frame.size()));
        EXPECT_EQ(1u, machine->ReplyChunksUsed());
    }
}

TEST_F(SimSmpTest, AfterTheScriptDevicesAnswerThemselvesOrEmpty) {
    struct Case {
        uint8_t flags;
        uint32_t responseBytes;
    } cases[] = {{0x00, 68}, {0x01, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        // One chunk cut short by the script's end: a length of 9, 2 bytes there.
        machine->SetReplyScript(Bytes{c.flags, 0x09, 0x00, 0x02, 0x08});
        Bytes first = Send(SmpRequest(kHbaPhy, kExpander, 0x00, 4));
        EXPECT_EQ(8u, Get32(first, 1068)); // patched: cut to 8 bytes (the length's high byte is missing)
        // No chunk is left for this request, so the flags decide: 0x00 lets the expander give its
        // own 68 bytes, 0x01 gives an empty response. The used count stays at 1.
        Bytes second = Send(SmpRequest(kHbaPhy, kExpander, 0x00, 4));
        EXPECT_EQ(c.responseBytes, Get32(second, 1068));
        EXPECT_EQ(1u, machine->ReplyChunksUsed());
    }
}
