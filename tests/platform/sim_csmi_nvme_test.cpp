// CSMI host bus adapter (SSP pass-through, pause/resume, phy information) and
// NVMe pass-through, decoded from hand-built bytes.
#include "platform/sim/drive/nvme_device.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Sends hand-built miniport buffers to a simulated CSMI adapter and a simulated NVMe adapter, then
// reads the answers back from the same buffers at fixed byte offsets. The request builders lay out
// the fields, the fixtures add one adapter with one device behind it and open its path, and the
// tests script replies or faults before sending. Two result levels matter: a driver-level refusal
// makes the send itself fail and sets the last error, while a refusal inside the protocol leaves
// the send successful and puts a code at offset 20. The device's list of received commands shows
// whether a request got past the adapter.
const char kHbaPath[] = "\\\\.\\Scsi1:";
const char kNvmePath[] = "\\\\.\\Scsi4:";
const SasAddress kEnclosure{0x50, 0x0A, 0x0B, 0x12, 0x34, 0x56, 0x7D, 0x00};

// SSP pass-through: 368 bytes plus the data area.
Bytes SspRequest(uint8_t phy, const SasAddress& address, const Bytes& cdb, uint32_t flags,
                 uint32_t dataLength) {
    // The data area starts at 368, so the buffer must grow by exactly dataLength. A test wanting a
    // wrong length overwrites offset 96 afterwards.
    Bytes b = MiniportRequest(368 + dataLength, "CSMISAS", 24);
    b[28] = phy;
    b[29] = 0xFF;
    PutBytes(b, 32, Bytes(address.begin(), address.end()));
    PutBytes(b, 40, Bytes(address.begin(), address.end()));
    // The CDB slot is 16 bytes, 52 to 67, directly before the flags at 68. A longer CDB would be
    // partly overwritten by them.
    b[48] = static_cast<uint8_t>(cdb.size());
    PutBytes(b, 52, cdb);
    // Flag 1 marks a read and 2 a write. The write test sees 2 arrive at the target as
    // DataDirection::Out.
    Put32(b, 68, flags);
    Put32(b, 96, dataLength);
    return b;
}

class SimCsmiTest : public SimFixture {
protected:
    // The base SetUp comes first because it provides the machine used on the next line. The
    // enclosure sits on phy 3, which the tests repeat in their requests and in the expected log
    // target.
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::CsmiHba, kHbaPath);
        enclosure = std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "VENDOR", "ENCLOSURE", "0130"});
        adapter->AddSasTarget(3, kEnclosure, enclosure);
        handle = Open(kHbaPath);
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ScsiDevice> enclosure;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimCsmiTest, SspReadReturnsDataAndTransferredCount) {
    ScsiReply page;
    page.data = Bytes{0x01, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    enclosure->SetReply(0x1C, 0x01, page);
    // The CDB asks for diagnostic page 01h with allocation length 0040h, which is 64 and equals
    // the data length. The page and opcode are also the key under which the reply was stored.
    Bytes request = SspRequest(3, kEnclosure, Bytes{0x1C, 0x01, 0x01, 0x00, 0x40, 0x00}, 1, 64);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0u, Get32(request, 20));
    EXPECT_EQ(0, request[100]); // connection accepted
    EXPECT_EQ(2, request[101]); // completed
    EXPECT_EQ(0, request[104]); // no sense
    EXPECT_EQ(0, request[105]);
    // Only 8 of the 64 requested bytes are transferred. The count at 364 tells the caller where
    // real data ends, and the remaining 56 bytes, 376 to 431, stay zero.
    EXPECT_EQ(8u, Get32(request, 364));
    EXPECT_EQ(page.data, Slice(request, 368, 8));
    EXPECT_EQ(Bytes(56, 0), Slice(request, 376, 56));
    LoggedRequest logged = machine->RequestLog().back();
    EXPECT_EQ(RequestKind::CsmiSspPassThrough, logged.kind);
    // The log names the target by phy and then by SAS address in hex, so both parts of the routing
    // can be checked.
    EXPECT_EQ("CSMI:3:500A0B1234567D00", logged.target);
}

TEST_F(SimCsmiTest, SspCheckConditionCarriesSenseWithBigEndianLength) {
    // The scripted sense is used by the next command, whatever its opcode. Descriptor format gives
    // response code 72h, with key, ASC and ASCQ in bytes 1 to 3.
    enclosure->ScriptCheckCondition(Sense{SenseFormat::Descriptor, 0x05, 0x2C, 0x00});
    Bytes request =
        SspRequest(0xFF, kEnclosure, Bytes{0x3B, 0x0E, 0, 0, 0, 0, 0, 0, 0x10, 0}, 2, 16);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(2, request[105]);
    EXPECT_EQ(2, request[104]);
    // The two length bytes are in SCSI order, high byte first: 00 08 means 8 bytes of sense.
    // Reading them as a little-endian number would give 2048.
    EXPECT_EQ((Bytes{0x00, 0x08}), Slice(request, 106, 2));
    EXPECT_EQ((Bytes{0x72, 0x05, 0x2C, 0x00}), Slice(request, 108, 4));
}

TEST_F(SimCsmiTest, SspWriteDeliversTheDataArea) {
    ScsiReply good;
    enclosure->SetReply(0x3B, kNoPage, good);
    Bytes request = SspRequest(3, kEnclosure, Bytes{0x3B, 0x0E, 0, 0, 0, 0, 0, 0, 0x04, 0}, 2, 4);
    PutBytes(request, 368, Bytes{9, 8, 7, 6});
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    ASSERT_EQ(1u, enclosure->Received().size());
    // The target gets exactly the bytes placed at 368. The length 4 stands both in the CDB, bytes
    // 6 to 8, and in the data length field.
    EXPECT_EQ((Bytes{9, 8, 7, 6}), enclosure->Received()[0].dataOut);
    EXPECT_EQ(DataDirection::Out, enclosure->Received()[0].direction);
}

TEST_F(SimCsmiTest, SspAddressingAndLengthFaults) {
    struct Case {
        const char* name;
        uint8_t phy;
        SasAddress address;
        uint32_t statedLength; // data length field; the buffer carries 16 bytes
        uint32_t returnCode;
    };
    const SasAddress absent{0x50, 0, 0, 0, 0, 0, 0, 1};
    // The default adapter has 8 phys, numbered 0 to 7, so 8 is the first invalid one and gets its
    // own code. Stated length 17 is one more than the 16 bytes carried, the smallest possible
    // excess.
    const Case cases[] = {
        {"unknown address", 3, absent, 16, 1},
        {"other phy", 2, kEnclosure, 16, 1},
        {"phy beyond the adapter", 8, kEnclosure, 16, 2002},
        {"data length beyond the buffer", 3, kEnclosure, 17, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = SspRequest(c.phy, c.address, InquiryCdb(16), 1, 16);
        Put32(request, 96, c.statedLength);
        // The send succeeds in all four cases. The fault shows only in the return code, so a
        // caller that checks just the send result would miss it.
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(c.returnCode, Get32(request, 20));
        EXPECT_EQ(Bytes(16, 0), Slice(request, 368, 16));
    }
    EXPECT_TRUE(enclosure->Received().empty());
}

TEST_F(SimCsmiTest, PauseAndResumeByAddress) {
    Bytes pause = MiniportRequest(100, "CSMISAS", 37);
    PutBytes(pause, 28, Bytes(kEnclosure.begin(), kEnclosure.end()));
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, pause));
    EXPECT_EQ(0u, Get32(pause, 20));
    // Pausing is state kept on the adapter's SAS target, so it outlasts the request and stays
    // until code 38 names the same address.
    EXPECT_TRUE(adapter->FindSasTarget(kEnclosure)->paused);
    Bytes resume = MiniportRequest(100, "CSMISAS", 38);
    PutBytes(resume, 28, Bytes(kEnclosure.begin(), kEnclosure.end()));
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, resume));
    EXPECT_FALSE(adapter->FindSasTarget(kEnclosure)->paused);
}

TEST_F(SimCsmiTest, BusyScriptedForCsmiControllerStatusOnly) {
    adapter->FailRequests(RequestKind::CsmiControllerStatus, ERROR_BUSY, 1);
    Bytes status = MiniportRequest(64, "CSMIALL", 3);
    // The scripted fault is used up by this attempt. The same buffer is then sent again unchanged
    // and succeeds, as a retrying caller would do it.
    EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, status));
    EXPECT_EQ(ERROR_BUSY, GetLastError());
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, status));
    EXPECT_EQ(1u, Get32(status, 28));
    // Standard configuration: 208 bytes, Length 180.
    Bytes config = MiniportRequest(208, "CSMIALL", 2);
    adapter->csmi.firmwareVersion[0] = 4;
    adapter->csmi.firmwareVersion[3] = 9;
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, config));
    // The four firmware version words are 16 bits each from offset 134, so index 3 lies at 134 + 3
    // * 2 = 140. They are set after the adapter was opened, so the answer reflects the values at
    // the time of the request.
    EXPECT_EQ(4, Get16(config, 28 + 134));
    EXPECT_EQ(9, Get16(config, 28 + 140));
}

TEST_F(SimCsmiTest, PhyInformationShowsTheAttachedTarget) {
    // The size is a 32-byte start plus 32 phy entries of 64 bytes: 32 + 2048 = 2080. Only the
    // first 8 entries belong to phys of this adapter.
    Bytes request = MiniportRequest(2080, "CSMISAS", 20);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(8, request[28]);
    // Entry 3 begins at 32 + 192 = 224. The phy's own identify data comes first and the attached
    // device's follows 36 bytes in, with its address 12 bytes further.
    size_t phy3 = 32 + 3 * 64;
    EXPECT_EQ(3, request[phy3 + 20]);
    EXPECT_EQ(0x10, request[phy3 + 36]); // attached end device
    EXPECT_EQ(Bytes(kEnclosure.begin(), kEnclosure.end()), Slice(request, phy3 + 36 + 12, 8));
    EXPECT_EQ(0, request[32 + 2 * 64 + 36]);
}

// NVMe pass-through: 153 bytes plus the data length.
Bytes NvmeRequest(const Bytes& command, uint32_t direction, uint32_t dataLength, bool out) {
    // The fixed part ends at 152 and one extra byte is counted in the 153, so the buffer always
    // has one byte beyond the requested data.
    Bytes b = MiniportRequest(153 + dataLength, "NvmeMini", 0xE0002000u, 60);
    PutBytes(b, 52, command);
    Put32(b, 132, direction);
    Put32(b, 140, out ? dataLength : 0);
    // For direction 1 nothing is returned. Otherwise the stated return length is the whole buffer,
    // which is the largest value the driver accepts.
    Put32(b, 148, direction == 1 ? 0 : static_cast<uint32_t>(b.size()));
    if (direction == 2) {
        // The fill makes untouched bytes recognisable: a byte that still reads 55h was not written
        // by the driver.
        for (size_t i = 152; i < b.size(); ++i) {
            b[i] = 0x55;
        }
    }
    return b;
}

Bytes NvmeCommand64(uint8_t opcode, uint32_t nsid, uint32_t dword10, uint16_t commandId = 0x1234) {
    Bytes c(64, 0);
    c[0] = opcode;
    Put16(c, 2, commandId);
    Put32(c, 4, nsid);
    // Dword n of the command lies at byte 4 * n, so dword 10 is at 40 and dword 11, set by one
    // test directly, at 44.
    Put32(c, 40, dword10);
    return c;
}

class SimNvmeTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::Nvme, kNvmePath);
        device = std::make_shared<NvmeDevice>();
        adapter->SetNvmeDevice(device);
        handle = Open(kNvmePath);
    }
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<NvmeDevice> device;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(SimNvmeTest, IdentifyControllerFillsTheDataArea) {
    Bytes identify(4096, 0);
    identify[4] = 'S';
    // A marker in the last byte proves that all 4096 bytes are copied, not just the beginning.
    identify[4095] = 0x77;
    device->SetIdentifyController(identify);
    Bytes request = NvmeRequest(NvmeCommand64(0x06, 0, 1), 2, 4096, false);
    ASSERT_EQ(4249u, request.size());
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(identify, Slice(request, 152, 4096));
    EXPECT_EQ(0x55, request[152 + 4096]);                 // the byte past the data is untouched
    EXPECT_EQ(0x1234u | (1u << 16), Get32(request, 128)); // command id, phase, status 0
}

TEST_F(SimNvmeTest, GetLogPageReadsNumdDwordsAndUnknownPagesFail) {
    device->SetLogPage(0x02, Bytes(512, 0x11));
    // 512 bytes: NUMDL = 127 in bits 16-31 of dword 10.
    Bytes request =
        NvmeRequest(NvmeCommand64(0x02, 0xFFFFFFFFu, (127u << 16) | 0x02), 2, 512, false);
    ASSERT_EQ(665u, request.size());
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(Bytes(512, 0x11), Slice(request, 152, 512));

    // 4 dwords only: the rest keeps its fill.
    request = NvmeRequest(NvmeCommand64(0x02, 0xFFFFFFFFu, (3u << 16) | 0x02), 2, 512, false);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(Bytes(16, 0x11), Slice(request, 152, 16));
    // The count is zero-based: 3 asks for 4 dwords, or 16 bytes, so byte 152 + 16 = 168 is the
    // first to keep its fill.
    EXPECT_EQ(0x55, request[168]);

    request = NvmeRequest(NvmeCommand64(0x02, 0xFFFFFFFFu, (127u << 16) | 0xC0), 2, 512, false);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    uint32_t dword3 = Get32(request, 128);
    // The 11 bits above the phase bit hold the status code in the low 8 and its type in the next
    // 3. 109h is therefore type 1, code 09h.
    EXPECT_EQ(0x109u, (dword3 >> 17) & 0x7FF); // invalid log page
}

TEST_F(SimNvmeTest, GetLogPageWithTheLargestNumdFillsTheHostBuffer) {
    device->SetLogPage(0x02, Bytes(512, 0x11));
    // NUMDL = 0xFFFF (dword 10 bits 16-31), NUMDU = 0xFFFF (dword 11 bits
    // 0-15): 2^32 dwords asked, so the whole host buffer is filled.
    Bytes command = NvmeCommand64(0x02, 0xFFFFFFFFu, 0xFFFF0002u);
    Put32(command, 44, 0xFFFF);
    Bytes request = NvmeRequest(command, 2, 512, false);
    ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    EXPECT_EQ(0u, Get32(request, 20));
    EXPECT_EQ(0u, (Get32(request, 128) >> 17) & 0x7FF);
    // 2^32 dwords are 2^34 bytes. A count held in 32 bits would wrap to zero and copy nothing,
    // which this comparison would reveal.
    EXPECT_EQ(Bytes(512, 0x11), Slice(request, 152, 512));
}

TEST_F(SimNvmeTest, InconsistentLengthsAreRefused) {
    struct Case {
        const char* name;
        void (*mend)(Bytes&);
    };
    const Case cases[] = {
        {"return buffer beyond the request",
         [](Bytes& b) { Put32(b, 148, static_cast<uint32_t>(b.size() + 1)); }},
        {"data buffer beyond the area", [](Bytes& b) { Put32(b, 140, 514); }},
        {"metadata", [](Bytes& b) { Put32(b, 144, 8); }},
        {"direction 4", [](Bytes& b) { Put32(b, 132, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = NvmeRequest(NvmeCommand64(0x06, 0, 1), 2, 512, false);
        c.mend(request);
        ASSERT_TRUE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
        EXPECT_EQ(3u, Get32(request, 20));
        // The surviving fill and the empty command list show that lengths and direction are
        // checked before the device is involved.
        EXPECT_EQ(0x55, request[152]);
    }
    EXPECT_TRUE(device->Received().empty());
    // A CSMI signature means nothing to the NVMe driver.
    Bytes csmi = MiniportRequest(64, "CSMIALL", 3);
    // An unknown signature fails the send itself, unlike the bad lengths above, which are answered
    // with return code 3.
    EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, csmi));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

} // namespace
