// The pass-through requests against the simulated storage stack: each request
// format is compared byte for byte, as the driver received it, with the
// layouts the drivers expect (offsets written out here, not taken from the
// code under test).
#include "sysmod/passthrough.h"

#include "core/constants/names.h"
#include "platform/threads/clock.h"
#include "platform/devices/devio.h"
#include "platform/sim/machine.h"
#include "sysmod/scsi_status.h"
#include "tests/sysmod/trace_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Interface::SysMod;
using Platform::BYTE;
using Platform::DWORD;
using Platform::WORD;
using Platform::Sim::Bytes;
using Platform::Sim::LoggedRequest;
using Platform::Sim::RequestKind;
using TestSupport::TraceLogCapture;

namespace {

// Four node paths, with a different kind of adapter installed behind each. A test chooses the
// driver that receives its request by the path it opens.
const char SCSI_PORT_PATH[] = "\\\\.\\Scsi0:";
const char ARRAY_PATH[] = "\\\\.\\Scsi1:";
const char HBA_PATH[] = "\\\\.\\Scsi2:";
const char NVME_PATH[] = "\\\\.\\Scsi3:";

// The fixture registers the logical disk under these eight bytes and the tests pass them with the
// controller requests. The layout tests expect them unchanged at offset 28.
const Platform::Sim::LunAddress CISS_LUN = {0x00, 0x00, 0x05, 0x40, 0x00, 0x00, 0x01, 0x00};
// The eight bytes differ enough to show a swap or a shift. The CSMI trace prints them in this
// order, as 5000C50012345678.
const Platform::Sim::SasAddress SAS = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
const BYTE SAS_PORT = 3;

// Byte 4 asks for 0x60, that is 96 bytes. Tests with smaller buffers send the same CDB, so there
// the data length of the request is what limits the transfer.
const BYTE INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
const BYTE TEST_UNIT_READY[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// One byte more than the sixteen a request has room for, so passing it with length 17 hits the
// first refused size.
const BYTE LONG_CDB[17] = {0x7F};

// Expected request bytes, written field by field.
void Put16(Bytes& bytes, std::size_t offset, uint16_t value) {
    // Low byte first: 180 (0xB4) is stored as B4 00. The checked at() throws on an offset outside
    // the expected bytes, so a mistyped offset fails the test instead of writing past the buffer.
    bytes.at(offset) = static_cast<BYTE>(value);
    bytes.at(offset + 1) = static_cast<BYTE>(value >> 8);
}

void Put32(Bytes& bytes, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // Low byte first again: 0xE0002000 is stored as 00 20 00 E0.
        bytes.at(offset + i) = static_cast<BYTE>(value >> (8 * i));
    }
}

// Used for the data buffer address inside the direct requests, a field eight bytes wide in the
// expected layouts.
void Put64(Bytes& bytes, std::size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes.at(offset + i) = static_cast<BYTE>(value >> (8 * i));
    }
}

void PutBytes(Bytes& bytes, std::size_t offset, const void* data, std::size_t size) {
    // A failed ASSERT returns from this helper only. The copy is skipped and the failure recorded,
    // but the calling test runs on.
    ASSERT_LE(offset + size, bytes.size());
    std::memcpy(bytes.data() + offset, data, size);
}

// The miniport header: HeaderLength 28, signature, time-out, control code,
// ReturnCode 0, Length.
Bytes MiniportRequest(std::size_t size, const char* signature, uint32_t timeout,
                      uint32_t controlCode, uint32_t length) {
    // The zero fill is part of the expectation: a field the test doesn't write afterwards must
    // reach the driver as zero.
    Bytes bytes(size, 0);
    Put32(bytes, 0, 28);
    // At most eight bytes are copied, without a terminator. "NvmeMini" fills the field completely,
    // while the seven letters of "CSMISAS" leave one zero byte behind them.
    std::memcpy(bytes.data() + 4, signature, std::min<std::size_t>(std::strlen(signature), 8));
    Put32(bytes, 12, timeout);
    Put32(bytes, 16, controlCode);
    // The length is passed apart from the size because the two don't always differ by the 28
    // header bytes: the vendor driver info request has 204 bytes but a length of 172, not 176.
    Put32(bytes, 24, length);
    return bytes;
}

// A node handle closed at the end of the test.
struct OpenedNode {
    explicit OpenedNode(const char* path) : node(OpenNodePath(path, false)) {}
    // The destructor also runs when a failed ASSERT leaves the test early, and for a node that did
    // not open, as in NodeNotOpenSendsNothing.
    ~OpenedNode() { CloseNode(node); }
    NodeHandle node;
};

// Gives each test its own simulated machine with four adapters and one or two devices behind each.
// A test opens a path, calls a send function, and then compares what the machine logged with bytes
// it built itself. Faults, sense data and return codes are scripted through the adapter and device
// pointers kept here.
class PassThrough : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace Platform::Sim;
        machine = std::make_shared<Machine>();

        scsiPort = machine->AddAdapter(DriverKind::ScsiPort, SCSI_PORT_PATH);
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "DISK", "1.00"});
        // Path 1, target 2 and LUN 3 are the numbers the tests pass to the SCSI call. Being
        // different, they show at once if the request bytes 3 to 5 are mixed up.
        scsiPort->AddScsiTarget(1, 2, 3, disk);
        ata = std::make_shared<AtaDevice>();
        // Sits at address 0, 0, 0 because the ATA call takes no address and its expected request
        // holds zeros there.
        scsiPort->AddAtaDevice(0, 0, 0, ata);

        array = machine->AddAdapter(DriverKind::ArrayController, ARRAY_PATH);
        // The product name differs from device to device, so a reply that reads "LOGICAL" or
        // "ENCLOSURE" from byte 16 on also proves which target answered.
        cissDisk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "LOGICAL", "2.00"});
        array->AddCissTarget(CISS_LUN, cissDisk);

        hba = machine->AddAdapter(DriverKind::CsmiHba, HBA_PATH);
        sasDisk = std::make_shared<ScsiDevice>(ScsiIdentity{0x0D, "VENDOR", "ENCLOSURE", "3.00"});
        hba->AddSasTarget(SAS_PORT, SAS, sasDisk);

        nvme = machine->AddAdapter(DriverKind::Nvme, NVME_PATH);
        nvme->SetNvmeDevice(std::make_shared<NvmeDevice>());

        // Installed after the adapters and devices are in place. The code under test is not handed
        // the machine; it reaches it through the paths it opens.
        InstallMachine(machine);
    }

    // Takes the machine away again, so that the next test starts from the one its own SetUp
    // installs.
    void TearDown() override { Platform::Sim::UninstallMachine(); }

    // Control requests the machine received (opens left out).
    std::vector<LoggedRequest> Requests() const {
        std::vector<LoggedRequest> requests;
        // Opening a node is logged as well, so a plain count of the log would depend on how many
        // nodes a test opened. The order of the log is kept, which the retry test relies on.
        for (const LoggedRequest& request : machine->RequestLog()) {
            if (request.kind != RequestKind::Open) {
                requests.push_back(request);
            }
        }
        // The entries are copies, so a test can go on using them after it has cleared the
        // machine's log.
        return requests;
    }

    // The one control request the machine received.
    LoggedRequest OnlyRequest() const {
        std::vector<LoggedRequest> requests = Requests();
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A test that sends several requests must clear the log before each one, or this
        // count fails.
        EXPECT_EQ(requests.size(), 1u);
        // With an empty log the caller gets a default request instead of a read past the end.
        // Tests that index into the bytes often assert the size first.
        return requests.empty() ? LoggedRequest() : requests.front();
    }

    std::shared_ptr<Platform::Sim::Machine> machine;
    // The machine was given the same objects, so a fault set through these pointers during a test
    // affects the requests sent afterwards.
    std::shared_ptr<Platform::Sim::Adapter> scsiPort, array, hba, nvme;
    std::shared_ptr<Platform::Sim::ScsiDevice> disk, cissDisk, sasDisk;
    std::shared_ptr<Platform::Sim::AtaDevice> ata;
};

CSMIAddress SasAddress() {
    CSMIAddress address;
    // The port comes back in two places: as the phy identifier at offset 28 of the SSP request,
    // beside a port identifier of 0xFF, and as "03" in the trace.
    address.port = SAS_PORT;
    std::memcpy(address.sasAddress, SAS.data(), 8);
    return address;
}

// --- Busy retry ------------------------------------------------------------

struct RetryCase {
    // How many requests in a row the driver fails before it serves one; kForever means it never
    // gets that far.
    int failures;
    DWORD error;
    // Requests expected in the log, the failed ones included.
    std::size_t calls;
    bool result;
    DWORD status;
    // Milliseconds the whole call takes by the platform's tick count. The comparison is exact,
    // with no tolerance.
    uint64_t elapsed;
};

TEST_F(PassThrough, DeviceIoControlRepeatsOnlyWhileBusy) {
    // Two busy replies cost two waits of 1000 ms before the third call succeeds, so 2000. A driver
    // that stays busy is asked five times with four waits between, so 4000, and there is no wait
    // after the last try. Any wait or second call for access denied would break the third row.
    const RetryCase cases[] = {
        {2, Platform::ERROR_BUSY, 3, true, 0, 2000},
        {Platform::Sim::kForever, Platform::ERROR_BUSY, 5, false, Platform::ERROR_BUSY, 4000},
        {1, Platform::ERROR_ACCESS_DENIED, 1, false, Platform::ERROR_ACCESS_DENIED, 0},
    };
    OpenedNode opened(SCSI_PORT_PATH);
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.error);
        SCOPED_TRACE(c.failures);
        // The second case leaves a fault that never runs out. Without this it would still be in
        // force when the third case sets its own.
        scsiPort->ClearFaults();
        scsiPort->FailRequests(RequestKind::RescanBus, c.error, c.failures);
        machine->ClearRequestLog();
        uint64_t before = Platform::TickMilliseconds();
        DWORD returned = 0;
        // A value the call would not produce here, so the expected 0 proves that status is written
        // on success too.
        DWORD status = 0xDEAD;
        bool result =
            DeviceIoControlWithRetry(opened.node.handle, Platform::IOCTL_SCSI_RESCAN_BUS, nullptr,
                                     0, nullptr, 0, &returned, status, DEVICE_IO_ATTEMPTS);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(status, c.status);
        std::vector<LoggedRequest> requests = Requests();
        // The log holds the attempts as separate entries, so its size is the number of times the
        // driver was really asked.
        ASSERT_EQ(requests.size(), c.calls);
        for (std::size_t i = 1; i < requests.size(); ++i) {
            // Checked between neighbours and not just in total, so that a wait in the wrong place
            // shows.
            EXPECT_EQ(requests[i].tick - requests[i - 1].tick, 1000u);
        }
        EXPECT_EQ(Platform::TickMilliseconds() - before, c.elapsed);
    }
}

// --- SCSI pass-through direct -----------------------------------------------

TEST_F(PassThrough, ScsiPassThroughDirectRequestLayout) {
    OpenedNode opened(SCSI_PORT_PATH);
    BYTE data[96] = {0};
    BYTE sense[32] = {0};
    // A variable and not a constant because the call writes back how much sense it delivered.
    DWORD senseLength = sizeof(sense);
    // Preset to a value that is no GOOD status, so the 0 below must come from the call.
    BYTE scsiStatus = 0xAA;
    DWORD status = 0xDEAD;
    DWORD length = sizeof(data);
    EXPECT_TRUE(SendSCSIPassThroughDirect(opened.node, 1, 2, 3, DIRECTION_IN, INQUIRY, 6, data,
                                          length, 0, sense, senseLength, scsiStatus, status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(scsiStatus, 0);
    // Bytes 8 to 15 of INQUIRY data are the vendor name, filled up to eight characters with
    // spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "VENDOR  ");

    // 56 bytes of request structure followed by a 32-byte sense area make 88.
    Bytes expected(88, 0);
    Put16(expected, 0, 56);  // Length
    expected[3] = 1;         // PathId
    expected[4] = 2;         // TargetId
    expected[5] = 3;         // Lun
    expected[6] = 6;         // CdbLength
    expected[7] = 32;        // SenseInfoLength
    expected[8] = 1;         // DataIn: in
    Put32(expected, 12, 96); // DataTransferLength
    Put32(expected, 16, 1);  // TimeOutValue: 1 for 0
    // The driver gets the address of the caller's own buffer, not of a copy. The four bytes before
    // it, 20 to 23, are padding that aligns the pointer and stay zero.
    Put64(expected, 24, reinterpret_cast<uintptr_t>(data));
    // The sense area starts directly behind the structure, so this offset equals the Length at
    // offset 0.
    Put32(expected, 32, 56); // SenseInfoOffset
    PutBytes(expected, 36, INQUIRY, 6);
    LoggedRequest request = OnlyRequest();
    EXPECT_EQ(request.ioControlCode, 0x4D014u);
    // All 88 bytes are compared, so the status byte at offset 2 and the sense area must go out as
    // zeros.
    EXPECT_EQ(request.request, expected);
}

// The data length comes back as the bytes the driver says it moved (the
// disk's 36 INQUIRY bytes of the 96 asked), never more than asked; when the
// driver returned too little of the request to hold that field, as asked.
TEST_F(PassThrough, ScsiPassThroughDirectGivesBackTheBytesMoved) {
    struct Case {
        const char* name;
        uint16_t returned; // bytes returned; 0: as the driver served
        // Goes in as the data length; the call overwrites the same variable with the bytes moved.
        DWORD asked;
        // The disk has 36 bytes to give: 96 asked gives 36, and 20 asked gives 20. The transfer
        // length lies at offsets 12 to 15, so a reply of 12 bytes ends just before it and the
        // length stays at 96.
        DWORD length;
    } cases[] = {
        {"a short reply", 0, 96, 36},
        {"a reply that fills the buffer", 0, 20, 20},
        {"the transfer length not returned", 12, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.returned != 0) {
            // One raw chunk: nothing written, the bytes returned cut.
            machine->SetReplyScript(
                Bytes{0, 5, 0, 3, 0, 0, static_cast<BYTE>(c.returned), static_cast<BYTE>(c.returned >> 8)});
        }
        OpenedNode opened(SCSI_PORT_PATH);
        BYTE data[96] = {0};
        DWORD senseLength = 0;
        BYTE scsiStatus = 0;
        DWORD status = 0;
        // Set anew for each case, since the call before has written its own result into its
        // variable.
        DWORD length = c.asked;
        // The result is not checked, because this test is about the length alone.
        SendSCSIPassThroughDirect(opened.node, 1, 2, 3, DIRECTION_IN, INQUIRY, 6, data, length, 0, nullptr,
                                  senseLength, scsiStatus, status);
        EXPECT_EQ(length, c.length);
        // Removes the script, so the next case is served by the simulated driver unless it sets a
        // script of its own.
        machine->SetReplyScript(Bytes());
    }
}

TEST_F(PassThrough, ScsiPassThroughDirectDataDirectionAndTimeout) {
    // Offset 8 knows three values: 0 out, 1 in and 2 unspecified. A two-way transfer goes out as
    // 0, and both forms of "no data" become 2. The value 1 is covered by the layout test.
    const std::pair<DWORD, BYTE> directions[] = {
        {DIRECTION_OUT, 0}, {DIRECTION_BOTH, 0}, {DIRECTION_NONE_SCAN, 2}, {DIRECTION_NONE, 2}};
    OpenedNode opened(SCSI_PORT_PATH);
    for (const auto& direction : directions) {
        machine->ClearRequestLog();
        BYTE data[4] = {1, 2, 3, 4};
        DWORD senseLength = 0;
        BYTE scsiStatus = 0;
        DWORD status = 0;
        DWORD length = sizeof(data);
        // Only the request is of interest here, so the outcome of the call is ignored.
        SendSCSIPassThroughDirect(opened.node, 1, 2, 3, direction.first, TEST_UNIT_READY, 6, data,
                                  length, 30, nullptr, senseLength, scsiStatus, status);
        LoggedRequest request = OnlyRequest();
        // Must be an ASSERT, as offsets 8 and 16 are read without a range check below.
        ASSERT_EQ(request.request.size(), 88u);
        EXPECT_EQ(request.request[8], direction.second) << direction.first;
        // A time-out other than zero is passed on as it is; zero becomes 1, as the layout test
        // shows.
        EXPECT_EQ(request.request[16], 30);
    }
}

// A CHECK CONDITION makes this call return false although the transport worked. A caller tells the
// two apart by the outputs: status 0 with SCSI status 2 means the device answered, while a
// transport error has a non-zero status.
TEST_F(PassThrough, ScsiPassThroughDirectDeliversCheckCondition) {
    // Fixed sense with key 5, additional code 0x24 and qualifier 1. In this format they appear in
    // the low half of byte 2, in byte 12 and in byte 13, behind the response code 0x70.
    disk->ScriptCheckCondition(Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 1});
    OpenedNode opened(SCSI_PORT_PATH);
    BYTE data[96];
    BYTE sense[64];
    // The pattern separates bytes the call wrote, even as zero, from bytes it never touched.
    std::memset(sense, 0xEE, sizeof(sense));
    DWORD senseLength = sizeof(sense);
    BYTE scsiStatus = 0;
    DWORD status = 0xDEAD;
    DWORD length = sizeof(data);
    EXPECT_FALSE(SendSCSIPassThroughDirect(opened.node, 1, 2, 3, DIRECTION_IN, INQUIRY, 6, data,
                                           length, 0, sense, senseLength, scsiStatus, status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(scsiStatus, 2);
    // 64 bytes were offered, but the request has room for 32, and that is the length reported.
    EXPECT_EQ(senseLength, 32u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2] & 0x0F, 5);
    EXPECT_EQ(sense[12], 0x24);
    EXPECT_EQ(sense[13], 1);
    for (std::size_t i = 32; i < sizeof(sense); ++i) {
        // These bytes held 0xEE before, so the call must clear the caller's buffer beyond what it
        // copied.
        EXPECT_EQ(sense[i], 0) << i;
    }
}

// The sense comes back within the 32 bytes the request holds (the length
// given back) and the bytes the driver returned (the request is 56 bytes, its
// sense area behind it; the disk's fixed sense is 18); the rest of the
// caller's length reads as zero. A reply without sense (as a GOOD one is)
// leaves the caller's buffer as it was.
TEST_F(PassThrough, ScsiPassThroughDirectSenseWithinWhatWasReturned) {
    struct Case {
        const char* name;
        // What the call is told. The buffer itself always has 64 bytes, so a write beyond this
        // length would be seen.
        DWORD callerLength;
        uint16_t returned; // bytes returned; 0: as the driver served
        DWORD length;      // the sense length given back
        // For a reply of 56 + 10 = 66 bytes, ten lie in the sense area. With a caller length of 64
        // those ten are copied, bytes 10 to 63 read as zero and the length given back is still 32.
        DWORD copied;      // the device's bytes in it
    } cases[] = {
        {"whole sense, larger caller buffer", 64, 0, 32, 18},
        {"whole sense, caller buffer between sense and area", 24, 0, 24, 18},
        {"whole sense, smaller caller buffer", 8, 0, 8, 8},
        {"ten sense bytes returned, larger caller buffer", 64, 56 + 10, 32, 10},
        {"ten sense bytes returned, smaller caller buffer", 8, 56 + 10, 8, 8},
        {"no sense returned", 64, 56, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk->ScriptCheckCondition(
            Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x24, 1});
        if (c.returned != 0) {
            // One raw chunk: nothing written, the bytes returned cut.
            Bytes script{0, 5, 0, 3, 0, 0, static_cast<BYTE>(c.returned),
                         static_cast<BYTE>(c.returned >> 8)};
            machine->SetReplyScript(script);
        }
        OpenedNode opened(SCSI_PORT_PATH);
        BYTE data[96];
        BYTE sense[64];
        std::memset(sense, 0xEE, sizeof(sense));
        DWORD senseLength = c.callerLength;
        BYTE scsiStatus = 0;
        DWORD status = 0xDEAD;
        DWORD length = sizeof(data);
        EXPECT_FALSE(SendSCSIPassThroughDirect(opened.node, 1, 2, 3, DIRECTION_IN, INQUIRY, 6,
                                               data, length, 0, sense, senseLength, scsiStatus,
                                               status));
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(scsiStatus, 2);
        EXPECT_EQ(senseLength, c.length);
        // The checks below read byte 2, so at least three bytes must have been copied. The
        // additional code at byte 12 is left out because the cases with 8 or 10 bytes do not reach
        // it.
        if (c.copied > 2) {
            EXPECT_EQ(sense[0], 0x70);
            EXPECT_EQ(sense[2] & 0x0F, 5);
        }
        // A reply of 56 bytes ends where the sense area begins. The call then leaves the buffer
        // alone, so the fill pattern is expected instead of zeros.
        const BYTE rest = c.returned == 56 ? 0xEE : 0;
        for (std::size_t i = c.copied; i < c.callerLength; ++i) {
            EXPECT_EQ(sense[i], rest) << i;
        }
        // Guards the bytes behind the caller's length. For a length of 24 these are bytes 24 to
        // 63; for 64 the loop has nothing to do.
        for (std::size_t i = c.callerLength; i < sizeof(sense); ++i) {
            EXPECT_EQ(sense[i], 0xEE) << i;
        }
        machine->SetReplyScript(Bytes());
    }
}

// When the request itself fails there is no SCSI status to deliver, so the preset 0xAA must be
// replaced by 0 and the error passed on in status. The call is also made without data and without
// a sense buffer, both as null with length 0.
TEST_F(PassThrough, ScsiPassThroughDirectLogsTransportError) {
    scsiPort->FailRequests(RequestKind::ScsiPassThroughDirect, Platform::ERROR_IO_DEVICE);
    OpenedNode opened(SCSI_PORT_PATH);
    TraceLogCapture capture;
    DWORD senseLength = 0;
    BYTE scsiStatus = 0xAA;
    DWORD status = 0;
    DWORD length = 0;
    EXPECT_FALSE(SendSCSIPassThroughDirect(opened.node, 1, 2, 3, DIRECTION_NONE, TEST_UNIT_READY, 6,
                                           nullptr, length, 0, nullptr, senseLength, scsiStatus,
                                           status));
    EXPECT_EQ(status, Platform::ERROR_IO_DEVICE);
    EXPECT_EQ(scsiStatus, 0);
    // ERROR_IO_DEVICE is 1117, or 0x45D. The message pads the number to four places with a space,
    // hence the gap after "0x". Comparing the whole capture also shows that nothing else was
    // logged.
    EXPECT_EQ(capture.Lines(),
              (std::vector<TestSupport::LoggedLine>{{0x20, "Error Code: 0x 45D"}}));
}

// --- ATA pass-through direct ------------------------------------------------

TEST_F(PassThrough, AtaPassThroughNonDataRequestLayout) {
    // The device rejects the command, yet the call below returns true: the request was carried
    // out, and the error is found in the returned registers.
    ata->ScriptError(Platform::Sim::ATA_ERROR_ABRT);
    OpenedNode opened(SCSI_PORT_PATH);
    // Eight different values, so that the previous and the current registers cannot be swapped or
    // shifted unnoticed.
    const BYTE previous[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    const BYTE current[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE7, 0x00};
    // Four bytes larger than the register set, to show where the copy stops.
    BYTE returned[12];
    std::memset(returned, 0xEE, sizeof(returned));
    DWORD status = 0xDEAD;
    EXPECT_TRUE(SendATAPassThrough(status, opened.node, DIRECTION_NONE, previous, current, nullptr,
                                   0, 0, returned, sizeof(returned)));
    EXPECT_EQ(status, 0u);
    // The first register byte carries the features on the way out and the error on the way back,
    // so the 0x00 sent has been replaced.
    EXPECT_EQ(returned[0], Platform::Sim::ATA_ERROR_ABRT); // error register
    EXPECT_EQ(returned[8], 0xEE);                          // only 8 bytes are copied

    // 48 bytes in total, the last sixteen being the previous and the current registers. The data
    // length and the pointer between them stay zero, as no data is passed.
    Bytes expected(48, 0);
    Put16(expected, 0, 48);   // Length
    Put16(expected, 2, 0x09); // ready required, 48-bit
    Put32(expected, 12, 1);   // TimeOutValue: 1 for 0
    PutBytes(expected, 32, previous, 8);
    PutBytes(expected, 40, current, 8);
    LoggedRequest request = OnlyRequest();
    EXPECT_EQ(request.ioControlCode, 0x4D030u);
    EXPECT_EQ(request.request, expected);
}

TEST_F(PassThrough, AtaPassThroughDataFlagsAndRegistersAfterFailure) {
    OpenedNode opened(SCSI_PORT_PATH);
    const BYTE identify[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00};
    BYTE data[512] = {0};
    DWORD status = 0;
    // A call without a buffer for the registers must work too, so null with size 0 is passed here.
    EXPECT_TRUE(SendATAPassThrough(status, opened.node, DIRECTION_IN, identify, identify, data,
                                   sizeof(data), 10, nullptr, 0));
    LoggedRequest request = OnlyRequest();
    // Ready required (1), data in (2) and 48-bit (8) add up to 0x0B.
    EXPECT_EQ(request.request[2], 0x0B);
    EXPECT_EQ(request.request[8], 0x00);
    EXPECT_EQ(request.request[9], 0x02); // DataTransferLength 512
    EXPECT_EQ(request.request[12], 10);
    Bytes pointer(8, 0);
    Put64(pointer, 0, reinterpret_cast<uintptr_t>(data));
    // The pointer takes bytes 24 to 31 and must be the address of the caller's buffer.
    EXPECT_EQ(Bytes(request.request.begin() + 24, request.request.begin() + 32), pointer);

    machine->ClearRequestLog();
    SendATAPassThrough(status, opened.node, DIRECTION_OUT, identify, identify, data, 512, 10,
                       nullptr, 0);
    // Data out is 4 where data in was 2, so the sum is now 1 + 4 + 8 = 0x0D.
    EXPECT_EQ(OnlyRequest().request[2], 0x0D);

    // A failed call still hands back the registers of the request.
    scsiPort->FailRequests(RequestKind::AtaPassThroughDirect, Platform::ERROR_IO_DEVICE);
    // Shorter than the eight registers, so the copy has to stop at the caller's size.
    BYTE returned[4] = {0};
    EXPECT_FALSE(SendATAPassThrough(status, opened.node, DIRECTION_IN, identify, identify, data,
                                    sizeof(data), 10, returned, sizeof(returned)));
    EXPECT_EQ(status, Platform::ERROR_IO_DEVICE);
    EXPECT_EQ(0, std::memcmp(returned, identify, sizeof(returned)));
}

// --- Controller pass-through ------------------------------------------------

TEST_F(PassThrough, CissNoDataRequestLayoutAndTrace) {
    OpenedNode opened(ARRAY_PATH);
    MiniportRequestContext context(true);
    TraceLogCapture capture;
    BYTE sense[32] = {0};
    // Both outputs are preset to values no good reply gives, so the check of the SCSI status
    // proves it was written.
    BYTE scsiStatus = 0xAA;
    WORD commandStatus = 0xAAAA;
    EXPECT_TRUE(SendCISSPassThrough(context, opened.node, CISS_LUN.data(), DIRECTION_NONE,
                                    TEST_UNIT_READY, 6, nullptr, 0, sense, sizeof(sense),
                                    scsiStatus, commandStatus));
    EXPECT_EQ(context.GetLastStatus(), 0u);
    EXPECT_EQ(scsiStatus, 0);

    // The fixed part is 148 bytes. Although no data is asked for, an area of 8 bytes follows,
    // which makes 156; the length without the header is 128. The second trace line shows the same
    // 8 as its DBS.
    Bytes expected = MiniportRequest(156, "VLMCISS", 180, 2, 128);
    PutBytes(expected, 28, CISS_LUN.data(), 8);
    Put16(expected, 36, 180); // time-out
    expected[38] = 6;         // CDB length
    PutBytes(expected, 40, TEST_UNIT_READY, 6);
    Put32(expected, 56, 4); // no data
    LoggedRequest request = OnlyRequest();
    EXPECT_EQ(request.ioControlCode, 0x4D008u);
    EXPECT_EQ(request.request, expected);

    // The number in brackets is the CDB in hex, six zero bytes here. The first line gives the
    // sizes the caller passed, the second the outcome.
    std::vector<std::string> lines = {"SCSIPT(000000000000) Dir:None,DBS:0,SBS:32",
                                      "SCSIPT(000000000000) Status:OK,DBS:8"};
    EXPECT_EQ(capture.Texts(0x20), lines);
    // Texts(0x20) picks out one kind of line, so the total is checked as well to rule out lines of
    // other kinds.
    EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST_F(PassThrough, CissDataOutAndDataInTransfers) {
    OpenedNode opened(ARRAY_PATH);
    MiniportRequestContext context(true);
    BYTE scsiStatus = 0;
    WORD commandStatus = 0;

    // The 4 in byte 8 is the CDB's own parameter length and matches the payload.
    const BYTE writeBuffer[10] = {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 4, 0};
    BYTE payload[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    SendCISSPassThrough(context, opened.node, CISS_LUN.data(), DIRECTION_OUT, writeBuffer, 10,
                        payload, sizeof(payload), nullptr, 0, scsiStatus, commandStatus);
    LoggedRequest request = OnlyRequest();
    // 148 fixed bytes plus 4 bytes of payload make 152, less the 28 of the header 124.
    Bytes expected = MiniportRequest(152, "VLMCISS", 180, 2, 124);
    PutBytes(expected, 28, CISS_LUN.data(), 8);
    Put16(expected, 36, 180);
    expected[38] = 10;
    PutBytes(expected, 40, writeBuffer, 10);
    Put32(expected, 56, 2);
    // The data travels inside the request, directly behind the fixed part, and not through a
    // pointer as in the direct requests.
    PutBytes(expected, 148, payload, 4);
    EXPECT_EQ(request.request, expected);

    machine->ClearRequestLog();
    BYTE data[36] = {0};
    EXPECT_TRUE(SendCISSPassThrough(context, opened.node, CISS_LUN.data(), DIRECTION_IN, INQUIRY, 6,
                                    data, sizeof(data), nullptr, 0, scsiStatus, commandStatus));
    // The direction field at offset 56 is 1 for data in, where the write above had 2.
    EXPECT_EQ(OnlyRequest().request.at(56), 1);
    // Bytes 16 and on of INQUIRY data are the product name, so this shows the reply reached the
    // caller's buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 7), "LOGICAL");
}

// The data bytes received: the whole area, less the residual count an
// underrun reports at offset 80, never more than the area; only those come
// back and the rest of the caller's buffer reads as zero.
TEST_F(PassThrough, CissUnderrunGivesTheBytesReceivedFromItsResidual) {
    struct Case {
        const char* name;
        DWORD dataLength;
        Bytes residualBytes; // written over offset 80 after the driver served
        // 2 is the controller's code for a data underrun. It is handed to the caller, but the call
        // still counts as successful.
        WORD commandStatus;
        // The area less the residual: 96 - 60 = 36 for the plain short reply. A residual of 0xFFFF
        // is larger than the area and must give 0, not a wrapped huge count; a residual of exactly
        // 96 gives 0 as well.
        DWORD received;
    } cases[] = {
        {"a reply that fills the area", 36, {}, 0, 36},
        {"a 36-byte reply in a 96-byte area", 96, {}, 2, 36},
        {"a residual larger than the area", 96, {0xFF, 0xFF, 0, 0}, 2, 0},
        {"a residual of the whole area", 96, {96, 0, 0, 0}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.residualBytes.empty()) {
            // One raw chunk: the bytes at offset 80, the whole request returned.
            const uint16_t size = static_cast<uint16_t>(148 + c.dataLength);
            // The offset and the number of bytes returned are both written low byte first. For 96
            // data bytes the size is 148 + 96 = 244, stored as F4 00.
            Bytes chunk{3, 80, 0, static_cast<BYTE>(size), static_cast<BYTE>(size >> 8)};
            chunk.insert(chunk.end(), c.residualBytes.begin(), c.residualBytes.end());
            // The length of the chunk goes before it: five bytes plus the four of the residual
            // make 9, stored as 09 00.
            Bytes script{0, static_cast<BYTE>(chunk.size()), 0};
            script.insert(script.end(), chunk.begin(), chunk.end());
            machine->SetReplyScript(script);
        }
        OpenedNode opened(ARRAY_PATH);
        MiniportRequestContext context(true);
        // Filled with a pattern, so the zeros expected behind the received bytes must have been
        // written by the call.
        Bytes data(c.dataLength, 0xEE);
        BYTE scsiStatus = 0xFF;
        WORD commandStatus = 0xFFFF;
        DWORD received = 0xFFFFFFFF;
        EXPECT_TRUE(SendCISSPassThrough(context, opened.node, CISS_LUN.data(), DIRECTION_IN,
                                        INQUIRY, 6, data.data(), c.dataLength, nullptr, 0,
                                        scsiStatus, commandStatus, &received));
        EXPECT_EQ(scsiStatus, 0);
        EXPECT_EQ(commandStatus, c.commandStatus);
        EXPECT_EQ(received, c.received);
        // Compares everything from the received count to the end. With a count of 0 this is the
        // whole buffer, so refused data does not remain in it.
        EXPECT_EQ(Bytes(data.begin() + c.received, data.end()), Bytes(c.dataLength - c.received, 0));
        // The name takes bytes 16 to 22, so at least 23 bytes must have arrived before it can be
        // compared.
        if (c.received >= 23) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data() + 16), 7), "LOGICAL");
        }
        machine->SetReplyScript(Bytes());
    }
}

// Unlike the direct SCSI call, this one returns true on a CHECK CONDITION. The caller has to look
// at the SCSI status to notice it.
TEST_F(PassThrough, CissCheckConditionIsDeliveredWithSense) {
    cissDisk->ScriptCheckCondition(
        Platform::Sim::Sense{Platform::Sim::SenseFormat::Fixed, 5, 0x26, 0});
    OpenedNode opened(ARRAY_PATH);
    MiniportRequestContext context(true);
    BYTE data[36];
    BYTE sense[64];
    std::memset(sense, 0xEE, sizeof(sense));
    BYTE scsiStatus = 0;
    WORD commandStatus = 0;
    EXPECT_TRUE(SendCISSPassThrough(context, opened.node, CISS_LUN.data(), DIRECTION_IN, INQUIRY, 6,
                                    data, sizeof(data), sense, sizeof(sense), scsiStatus,
                                    commandStatus));
    EXPECT_EQ(scsiStatus, 2);
    // The log keeps the command status the simulated controller gave, so the value is compared
    // with its source instead of a fixed number.
    EXPECT_EQ(commandStatus, OnlyRequest().commandStatus);
    EXPECT_EQ(sense[2] & 0x0F, 5);
    EXPECT_EQ(sense[12], 0x26);
    EXPECT_EQ(sense[40], 0xEE); // at most 40 sense bytes
}

// --- CSMI -------------------------------------------------------------------

TEST_F(PassThrough, CsmiSspReadRequestLayoutTraceAndReply) {
    OpenedNode opened(HBA_PATH);
    MiniportRequestContext context(false);
    TraceLogCapture capture;
    BYTE data[96] = {0};
    // Passed in as 96 and replaced by the number of bytes delivered, which the checks below
    // compare with the log and expect to be smaller.
    DWORD dataLength = sizeof(data);
    BYTE sense[32] = {0};
    BYTE scsiStatus = 0xAA;
    EXPECT_TRUE(SendCSMISSPPassThrough(context, opened.node, DIRECTION_IN, SasAddress(), INQUIRY, 6,
                                       data, dataLength, sense, sizeof(sense), scsiStatus));
    EXPECT_EQ(scsiStatus, 0);
    EXPECT_EQ(context.GetLastStatus(), 0u);
    LoggedRequest request = OnlyRequest();
    EXPECT_EQ(dataLength, request.dataInLength);
    EXPECT_LT(dataLength, sizeof(data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 9), "ENCLOSURE");

    // The fixed part has 368 bytes and the data area 96, which makes 464, or 436 without the
    // header.
    Bytes expected = MiniportRequest(464, "CSMISAS", 60, 24, 436);
    expected[28] = SAS_PORT; // phy identifier
    expected[29] = 0xFF;     // port identifier
    PutBytes(expected, 32, SAS.data(), 8);
    PutBytes(expected, 40, SAS.data(), 8);
    expected[48] = 6;
    PutBytes(expected, 52, INQUIRY, 6);
    Put32(expected, 68, 1); // read
    // The data length in the request is the 96 the caller asked for, not the smaller number that
    // comes back.
    Put32(expected, 96, 96);
    EXPECT_EQ(request.ioControlCode, 0x4D008u);
    EXPECT_EQ(request.request, expected);

    // The trace nests: the pass-through logs its request, the common CSMI call logs a line before
    // and after the driver is asked, and the pass-through then logs the reply. Opcode 0x18 is the
    // control code 24.
    std::vector<std::string> lines = capture.Texts(0x40);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "CSMIPT(120000006000) Address:03,5000C50012345678,Dir:In,DBS:96,SBS:32");
    EXPECT_EQ(lines[1], "CSMI(Opcode: 0x00000018) BS:464");
    EXPECT_EQ(lines[2],
              "CSMI(Opcode: 0x00000018) Status: OK, ReturnCode: 0x00000000, LLError: 0x00000000");
    EXPECT_EQ(lines[3], "BSSPStatus = 0x02");
    // The final DBS is the length delivered, whereas the first line shows the 96 asked.
    EXPECT_EQ(lines[4], "CSMIPT(120000006000),Status:OK,DBS:" + std::to_string(dataLength) +
                            ",bStatus:0,LLCode:00000000");
}

TEST_F(PassThrough, CsmiSspWriteAndCheckCondition) {
    // Descriptor sense has another order than fixed sense: response code 0x72, the key in byte 1
    // and the additional code in byte 2. The call must pass the bytes on without rearranging them.
    sasDisk->ScriptCheckCondition(
        Platform::Sim::Sense{Platform::Sim::SenseFormat::Descriptor, 5, 0x2C, 0});
    OpenedNode opened(HBA_PATH);
    MiniportRequestContext context(false);
    const BYTE writeBuffer[10] = {0x3B, 0x0E, 0, 0, 0, 0, 0, 0, 4, 0};
    BYTE payload[4] = {1, 2, 3, 4};
    DWORD dataLength = sizeof(payload);
    BYTE sense[32] = {0};
    BYTE scsiStatus = 0;
    EXPECT_TRUE(SendCSMISSPPassThrough(context, opened.node, DIRECTION_OUT, SasAddress(),
                                       writeBuffer, 10, payload, dataLength, sense, sizeof(sense),
                                       scsiStatus));
    EXPECT_EQ(scsiStatus, 2);
    EXPECT_EQ(sense[0], 0x72);
    EXPECT_EQ(sense[1], 5);
    EXPECT_EQ(sense[2], 0x2C);
    LoggedRequest request = OnlyRequest();
    // 368 fixed bytes plus the payload of 4. The ASSERT protects the index and the iterators
    // below.
    ASSERT_EQ(request.request.size(), 372u);
    EXPECT_EQ(request.request[68], 2); // write
    EXPECT_EQ(Bytes(request.request.begin() + 368, request.request.end()), Bytes({1, 2, 3, 4}));
}

TEST_F(PassThrough, CsmiPauseAndResumeRequests) {
    OpenedNode opened(HBA_PATH);
    // The flag passed to the call and the control code it must select: 1 pauses with 37, 0 resumes
    // with 38.
    const std::pair<BYTE, uint32_t> codes[] = {{1, 37}, {0, 38}};
    for (const auto& code : codes) {
        machine->ClearRequestLog();
        MiniportRequestContext context(false);
        EXPECT_TRUE(SendCSMIPauseResume(context, opened.node, SasAddress(), code.first));
        // 28 header bytes plus 72. Apart from the header and the SAS address the request is zero,
        // so the flag shows only in the control code.
        Bytes expected = MiniportRequest(100, "CSMISAS", 60, code.second, 72);
        PutBytes(expected, 28, SAS.data(), 8);
        EXPECT_EQ(OnlyRequest().request, expected);
        // The order of the two cases matters: the resume is a real check only because the pause
        // before it left the target paused.
        EXPECT_EQ(hba->FindSasTarget(SAS)->paused, code.first != 0);
    }
}

// One row for each request that takes no parameters of its own. The functions share one signature,
// so a single loop can call them and compare the result with a bare header.
struct FixedCsmiCase {
    const char* name;
    bool (*send)(MiniportRequestContext&, const NodeHandle&);
    // Selects the signature for driver info and controller status. The two configuration requests
    // ignore it: the rows give them the opposite flag, and the signature stays "CSMIALL" or
    // "VLMCSMI".
    bool vendorFlag;
    const char* path;
    // Bytes sent to the driver, header included; the length field is given separately below
    // because it can be smaller than the rest of the buffer.
    std::size_t size;
    const char* signature;
    uint32_t controlCode;
    uint32_t length;
};

TEST_F(PassThrough, FixedCsmiRequestLayouts) {
    const FixedCsmiCase cases[] = {
        {"driver info, vendor", GetCSMIDriverInfo, true, ARRAY_PATH, 204, "VLMCSMI", 1, 172},
        {"driver info", GetCSMIDriverInfo, false, HBA_PATH, 204, "CSMIALL", 1, 176},
        {"controller config", GetCSMIControllerConfig, true, HBA_PATH, 208, "CSMIALL", 2, 180},
        {"vendor controller config", GetVendorControllerConfig, false, ARRAY_PATH, 196, "VLMCSMI",
         2, 168},
        {"controller status, vendor", GetCSMIControllerStatus, true, ARRAY_PATH, 64, "VLMCSMI", 3,
         36},
        {"controller status", GetCSMIControllerStatus, false, HBA_PATH, 64, "CSMIALL", 3, 36},
    };
    for (const FixedCsmiCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine->ClearRequestLog();
        OpenedNode opened(c.path);
        MiniportRequestContext context(c.vendorFlag);
        // An old failure is planted in the context, so the 0 below proves that a successful call
        // clears it.
        context.SetLastStatus(0xDEAD);
        EXPECT_TRUE(c.send(context, opened.node));
        EXPECT_EQ(context.GetLastStatus(), 0u);
        // Follows the length field and not the buffer: for the vendor driver info it is 28 + 172 =
        // 200, although 204 bytes are sent.
        EXPECT_EQ(context.ReplyLength(), 28 + c.length);
        EXPECT_EQ(OnlyRequest().request,
                  MiniportRequest(c.size, c.signature, 60, c.controlCode, c.length));
    }
}

// The call's success is returned; the CSMI return code (here: the driver does
// not serve status requests under "CSMISAS") is left to the caller.
TEST_F(PassThrough, CsmiIoctlReturnsTheDriverCodeAndLogsIt) {
    OpenedNode opened(HBA_PATH);
    MiniportRequestContext context(false);
    TraceLogCapture capture;
    // Handed over as zeros; the call fills in the header itself, as the logged request shows. Its
    // length is the buffer less the header, 64 - 28 = 36.
    Bytes buffer(64, 0);
    DWORD returnCode = 0xDEAD;
    EXPECT_TRUE(SendCSMIIoctl(context, opened.node, 3, buffer.data(), 64, returnCode));
    EXPECT_EQ(returnCode, 2u);
    // The driver's code does not become a low-level status here. A caller that checks only the
    // result and this status would miss the 2.
    EXPECT_EQ(context.GetLastStatus(), 0u);
    EXPECT_EQ(OnlyRequest().request, MiniportRequest(64, "CSMISAS", 60, 3, 36));
    std::vector<std::string> lines = {
        "CSMI(Opcode: 0x00000003) BS:64",
        "CSMI(Opcode: 0x00000003) Status: OK, ReturnCode: 0x00000002, LLError: 0x00000000"};
    EXPECT_EQ(capture.Texts(0x40), lines);
}

// --- Direction fields of the miniport requests ----------------------------------

struct MiniportDirectionCase {
    DWORD direction;
    uint32_t cissDirection; // controller pass-through, offset 56
    uint32_t csmiFlags;     // CSMI SSP pass-through, offset 68
    uint32_t nvmeDirection; // NVMe pass-through, offset 132
    bool sendsData;         // the caller's data travels in the request
};

// Every caller direction maps to each request's own direction field, and the
// caller's data is placed in the request exactly for directions 2 and 4.
TEST_F(PassThrough, MiniportDirectionFieldsAndOutgoingData) {
    // The controller and CSMI requests have no value for a two-way transfer and send it as a
    // write, while NVMe has its own value 3. The scan variant of "no data" gives 0 in all three,
    // so for the first two it differs from plain "no data".
    const MiniportDirectionCase cases[] = {
        {DIRECTION_IN, 1, 1, 2, false},        {DIRECTION_OUT, 2, 2, 1, true},
        {DIRECTION_BOTH, 2, 2, 3, true},       {DIRECTION_NONE, 4, 4, 0, false},
        {DIRECTION_NONE_SCAN, 0, 0, 0, false},
    };
    const BYTE payload[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    OpenedNode controller(ARRAY_PATH);
    OpenedNode csmi(HBA_PATH);
    OpenedNode nvmeNode(NVME_PATH);
    for (const MiniportDirectionCase& c : cases) {
        SCOPED_TRACE(c.direction);
        // The caller's buffer holds the payload in every case. For directions that send nothing
        // the area must still be zero, so the bytes must not leak into the request.
        const Bytes sent = c.sendsData ? Bytes(payload, payload + 4) : Bytes(4, 0);

        machine->ClearRequestLog();
        BYTE data[4];
        std::memcpy(data, payload, sizeof(data));
        MiniportRequestContext cissContext(true);
        BYTE scsiStatus = 0;
        WORD commandStatus = 0;
        SendCISSPassThrough(cissContext, controller.node, CISS_LUN.data(), c.direction,
                            TEST_UNIT_READY, 6, data, sizeof(data), nullptr, 0, scsiStatus,
                            commandStatus);
        LoggedRequest ciss = OnlyRequest();
        // The slices below use fixed offsets, so a wrong size has to end the test here.
        ASSERT_EQ(ciss.request.size(), 152u);
        Bytes field(4, 0);
        Put32(field, 0, c.cissDirection);
        EXPECT_EQ(Bytes(ciss.request.begin() + 56, ciss.request.begin() + 60), field);
        EXPECT_EQ(Bytes(ciss.request.begin() + 148, ciss.request.end()), sent);

        machine->ClearRequestLog();
        // Filled again because the call before may have written its reply into the buffer.
        std::memcpy(data, payload, sizeof(data));
        MiniportRequestContext csmiContext(false);
        DWORD dataLength = sizeof(data);
        SendCSMISSPPassThrough(csmiContext, csmi.node, c.direction, SasAddress(), TEST_UNIT_READY,
                               6, data, dataLength, nullptr, 0, scsiStatus);
        LoggedRequest ssp = OnlyRequest();
        ASSERT_EQ(ssp.request.size(), 372u);
        Put32(field, 0, c.csmiFlags);
        EXPECT_EQ(Bytes(ssp.request.begin() + 68, ssp.request.begin() + 72), field);
        EXPECT_EQ(Bytes(ssp.request.begin() + 368, ssp.request.end()), sent);

        machine->ClearRequestLog();
        std::memcpy(data, payload, sizeof(data));
        BYTE command[64] = {0x7F};
        DWORD status = 0;
        SendNVMEPassThrough(status, nvmeNode.node, c.direction, command, 0, data, sizeof(data), 5);
        LoggedRequest nvmeRequest = OnlyRequest();
        ASSERT_EQ(nvmeRequest.request.size(), 157u);
        // The size is 152 fixed bytes, the data and one more byte: 152 + 4 + 1 = 157, less the
        // header 129.
        Bytes expected = MiniportRequest(157, "NvmeMini", 5, 0xE0002000u, 129);
        PutBytes(expected, 52, command, 64);
        Put32(expected, 132, c.nvmeDirection);
        Put32(expected, 140, c.sendsData ? 4 : 0);                    // data buffer length
        // A pure write expects nothing back and gives 0. The other directions, those without data
        // included, give the whole request size.
        Put32(expected, 148, c.direction == DIRECTION_OUT ? 0 : 157); // return buffer length
        // On a read the data area is filled with 0x55 and not with zeros or with the caller's
        // bytes. With no data it stays zero.
        if (c.direction == DIRECTION_IN) {
            std::memset(expected.data() + 152, 0x55, 4);
        } else {
            PutBytes(expected, 152, sent.data(), 4);
        }
        EXPECT_EQ(nvmeRequest.request, expected);
    }
}

// --- NVMe and bus rescan ----------------------------------------------------

TEST_F(PassThrough, NvmeReadRequestLayout) {
    OpenedNode opened(NVME_PATH);
    BYTE command[64] = {0};
    command[0] = 0x02;                 // GET LOG PAGE
    std::memset(command + 4, 0xFF, 4); // all namespaces
    command[40] = 0x02;                // SMART / health
    // The count is one less than the number of dwords: 0x7F stands for 128, and 128 times 4 bytes
    // fill the buffer of 512.
    command[42] = 0x7F;                // 128 dwords
    BYTE data[512];
    std::memset(data, 0xEE, sizeof(data));
    DWORD status = 0xDEAD;
    EXPECT_TRUE(
        SendNVMEPassThrough(status, opened.node, DIRECTION_IN, command, 0, data, sizeof(data), 0));
    EXPECT_EQ(status, 0u);
    // The buffer started as 0xEE throughout, so a different first byte must come from the device.
    EXPECT_NE(data[0], 0xEE); // the reply was copied back

    // 152 + 512 + 1 = 665. The time-out of 0 passed by the caller is sent as 1.
    Bytes expected = MiniportRequest(665, "NvmeMini", 1, 0xE0002000u, 637);
    PutBytes(expected, 52, command, 64);
    Put32(expected, 132, 2);   // device to host
    Put32(expected, 148, 665); // return buffer length
    // Covers offsets 152 to 663; the final byte at 664 stays zero.
    std::memset(expected.data() + 152, 0x55, 512);
    EXPECT_EQ(OnlyRequest().request, expected);
}

TEST_F(PassThrough, NvmeWriteRequestCarriesTheData) {
    OpenedNode opened(NVME_PATH);
    BYTE command[64] = {0x7F};
    BYTE data[16];
    for (BYTE i = 0; i < sizeof(data); ++i) {
        // Counting values show a payload that is shifted or cut short.
        data[i] = i;
    }
    DWORD status = 0;
    SendNVMEPassThrough(status, opened.node, DIRECTION_OUT, command, 1, data, sizeof(data), 20);
    // 152 + 16 + 1 = 169. The return buffer length at offset 148 is not set here and so must be
    // zero for a write.
    Bytes expected = MiniportRequest(169, "NvmeMini", 20, 0xE0002000u, 141);
    PutBytes(expected, 52, command, 64);
    Put32(expected, 132, 1);  // host to device
    Put32(expected, 136, 1);  // queue id
    Put32(expected, 140, 16); // data buffer length
    PutBytes(expected, 152, data, 16);
    EXPECT_EQ(OnlyRequest().request, expected);
}

TEST_F(PassThrough, RescanBusLogsWhateverTheOutcome) {
    OpenedNode opened(SCSI_PORT_PATH);
    TraceLogCapture capture;
    // The successful rescan comes first, since the fault set afterwards would make it fail.
    EXPECT_TRUE(SendRescanBus(opened.node));
    scsiPort->FailRequests(RequestKind::RescanBus, Platform::ERROR_IO_DEVICE);
    EXPECT_FALSE(SendRescanBus(opened.node));
    // The adapter counts the rescan it carried out, while the log line appears for both calls. The
    // line therefore says that a request was sent, not that it worked.
    EXPECT_EQ(scsiPort->RescanCount(), 1u);
    std::vector<TestSupport::LoggedLine> lines(
        2, TestSupport::LoggedLine{0x1000, "Sent IOCTL_SCSI_RESCAN_BUS to controller"});
    EXPECT_EQ(capture.Lines(), lines);
    for (const LoggedRequest& request : Requests()) {
        EXPECT_EQ(request.ioControlCode, 0x4101Cu);
        // The rescan has no input buffer; the control code alone tells the driver what to do.
        EXPECT_TRUE(request.request.empty());
    }
}

// --- Nodes that did not open, refused requests --------------------------------

TEST_F(PassThrough, NodeNotOpenSendsNothing) {
    for (const auto& adapter : machine->Adapters()) {
        // Set before any node is opened, because the fault acts on the open and not on requests
        // through an existing handle.
        adapter->FailOpen(Platform::ERROR_ACCESS_DENIED);
    }
    OpenedNode opened(SCSI_PORT_PATH);
    // Without this the checks below could pass or fail for some other reason than the closed node.
    ASSERT_FALSE(IsNodeOpen(opened.node));
    const NodeHandle& node = opened.node;
    TraceLogCapture capture;
    BYTE buffer[16] = {0};
    DWORD length = sizeof(buffer);
    DWORD senseLength = 0;
    BYTE scsiStatus = 0;
    WORD commandStatus = 0;
    DWORD status = 0;

    EXPECT_FALSE(SendSCSIPassThroughDirect(node, 1, 2, 3, DIRECTION_IN, INQUIRY, 6, buffer, length,
                                           0, nullptr, senseLength, scsiStatus, status));
    // The error of the failed open is kept in the node and reported by the later calls, so the
    // cause is not lost.
    EXPECT_EQ(status, Platform::ERROR_ACCESS_DENIED);
    // Set back to 0 so that the next call has to report the error itself.
    status = 0;
    EXPECT_FALSE(SendATAPassThrough(status, node, DIRECTION_NONE, buffer, buffer, nullptr, 0, 0,
                                    nullptr, 0));
    EXPECT_EQ(status, Platform::ERROR_ACCESS_DENIED);
    status = 0;
    EXPECT_FALSE(SendNVMEPassThrough(status, node, DIRECTION_IN, buffer, 0, buffer, length, 0));
    EXPECT_EQ(status, Platform::ERROR_ACCESS_DENIED);

    MiniportRequestContext context(true);
    EXPECT_FALSE(SendCISSPassThrough(context, node, CISS_LUN.data(), DIRECTION_IN, INQUIRY, 6,
                                     buffer, length, nullptr, 0, scsiStatus, commandStatus));
    EXPECT_EQ(context.GetLastStatus(), Platform::ERROR_ACCESS_DENIED);
    // Cleared for the same reason: the three calls share this context.
    context.SetLastStatus(0);
    EXPECT_FALSE(SendCSMISSPPassThrough(context, node, DIRECTION_IN, SasAddress(), INQUIRY, 6,
                                        buffer, length, nullptr, 0, scsiStatus));
    EXPECT_EQ(context.GetLastStatus(), Platform::ERROR_ACCESS_DENIED);
    context.SetLastStatus(0);
    EXPECT_FALSE(SendCSMIPauseResume(context, node, SasAddress(), 1));
    EXPECT_EQ(context.GetLastStatus(), Platform::ERROR_ACCESS_DENIED);

    // The fixed CSMI requests and the rescan report no status.
    context.SetLastStatus(0x1234);
    EXPECT_FALSE(GetCSMIDriverInfo(context, node));
    EXPECT_FALSE(GetCSMIControllerConfig(context, node));
    EXPECT_FALSE(GetVendorControllerConfig(context, node));
    EXPECT_FALSE(GetCSMIControllerStatus(context, node));
    // The value planted above must survive all four calls. Callers can rely on their result alone
    // when the node is not open.
    EXPECT_EQ(context.GetLastStatus(), 0x1234u);
    EXPECT_FALSE(SendRescanBus(node));

    EXPECT_TRUE(Requests().empty());
    // A rescan on a node that is not open leaves no line, in contrast to one the driver failed.
    EXPECT_TRUE(capture.Texts(0x1000).empty());
    // The controller request is traced even though nothing is sent. Its code 0x00000005 is the
    // access denied of the open, and no line from the direct SCSI call stands beside it.
    std::vector<std::string> ciss = {"SCSIPT(120000006000) Dir:In,DBS:16,SBS:0",
                                     "SCSIPT(120000006000) Status:Failed,LLCode:0x00000005,DBS:16"};
    EXPECT_EQ(capture.Texts(0x20), ciss);
}

// The requests have sixteen bytes for the CDB, so 17 must be refused before the driver is asked,
// never cut down to fit. The three nodes are open, which leaves the length as the cause.
TEST_F(PassThrough, CdbLongerThanSixteenBytesIsNotSent) {
    OpenedNode scsi(SCSI_PORT_PATH);
    OpenedNode controller(ARRAY_PATH);
    OpenedNode csmi(HBA_PATH);
    BYTE data[8] = {0};
    DWORD length = sizeof(data);
    DWORD senseLength = 0;
    BYTE scsiStatus = 0;
    WORD commandStatus = 0;
    DWORD status = 0;

    EXPECT_FALSE(SendSCSIPassThroughDirect(scsi.node, 1, 2, 3, DIRECTION_IN, LONG_CDB, 17, data,
                                           length, 0, nullptr, senseLength, scsiStatus, status));
    // A status of its own keeps a request refused here apart from an error the operating system
    // reports and from a refusal by the driver.
    EXPECT_EQ(status, LOW_LEVEL_STATUS_REQUEST_REFUSED);

    MiniportRequestContext cissContext(true);
    EXPECT_FALSE(SendCISSPassThrough(cissContext, controller.node, CISS_LUN.data(), DIRECTION_IN,
                                     LONG_CDB, 17, data, length, nullptr, 0, scsiStatus,
                                     commandStatus));
    EXPECT_EQ(cissContext.GetLastStatus(), LOW_LEVEL_STATUS_REQUEST_REFUSED);

    MiniportRequestContext csmiContext(false);
    EXPECT_FALSE(SendCSMISSPPassThrough(csmiContext, csmi.node, DIRECTION_IN, SasAddress(),
                                        LONG_CDB, 17, data, length, nullptr, 0, scsiStatus));
    EXPECT_EQ(csmiContext.GetLastStatus(), LOW_LEVEL_STATUS_REQUEST_REFUSED);

    // Checked once for the three calls: none of them may have reached a driver.
    EXPECT_TRUE(Requests().empty());
}

// A request the driver takes but refuses must not be recorded as a success:
// it reports a non-zero low-level status, which the low-level rules answer.
TEST_F(PassThrough, DriverRefusalNeverReadsAsSuccess) {
    // The request itself succeeds and the refusal stands only in the return code of the miniport
    // header, which is what the two calls have to notice.
    array->SetReturnCode(RequestKind::CissPassThrough, 1);
    hba->SetReturnCode(RequestKind::CsmiSspPassThrough, 1);
    OpenedNode controller(ARRAY_PATH);
    OpenedNode csmi(HBA_PATH);
    TraceLogCapture capture;
    BYTE data[36] = {0};
    BYTE scsiStatus = 0xAA;
    WORD commandStatus = 0xAAAA;

    MiniportRequestContext cissContext(true);
    EXPECT_FALSE(SendCISSPassThrough(cissContext, controller.node, CISS_LUN.data(), DIRECTION_IN,
                                     INQUIRY, 6, data, sizeof(data), nullptr, 0, scsiStatus,
                                     commandStatus));
    EXPECT_EQ(cissContext.GetLastStatus(), LOW_LEVEL_STATUS_DRIVER_REFUSED);
    EXPECT_EQ(scsiStatus, 0xAA); // nothing delivered
    EXPECT_EQ(commandStatus, 0xAAAA);

    MiniportRequestContext csmiContext(false);
    DWORD length = sizeof(data);
    EXPECT_FALSE(SendCSMISSPPassThrough(csmiContext, csmi.node, DIRECTION_IN, SasAddress(), INQUIRY,
                                        6, data, length, nullptr, 0, scsiStatus));
    EXPECT_EQ(csmiContext.GetLastStatus(), LOW_LEVEL_STATUS_DRIVER_REFUSED);
    // CSMI behaves differently from the controller call here: it overwrites the 0xAA with 0, which
    // alone would read as GOOD. The low-level status must therefore be looked at first.
    EXPECT_EQ(scsiStatus, 0);
    std::vector<std::string> csmiLines = capture.Texts(0x40);
    // Searched for anywhere in the trace, as its position among the lines is not part of the test.
    EXPECT_NE(std::find(csmiLines.begin(), csmiLines.end(), "CSMIPT Failed. Code 0x00000001"),
              csmiLines.end());
    // The summary comes last and shows both sides: bStatus 0 beside a failed status and a non-zero
    // low-level code.
    EXPECT_EQ(csmiLines.back(),
              "CSMIPT(120000006000),Status:Failed,DBS:36,bStatus:0,LLCode:20000001");

    // Recorded as a send records a transport outcome, neither reads as success.
    for (DWORD lowLevelStatus : {cissContext.GetLastStatus(), csmiContext.GetLastStatus()}) {
        SCSIStatus record;
        record.ResetOutcome();
        // A low-level status of 0 would skip this step and leave the record as after the reset, so
        // a refusal reported as 0 would never reach the rule checked below.
        if (lowLevelStatus != 0) {
            record.SetLowLevelFailure(lowLevelStatus);
        }
        EXPECT_TRUE(record.HasStatusRule());
        // Both refusals must end as a communication error, the same text for the controller and
        // for CSMI.
        EXPECT_STREQ(record.GetStatusValue(), ATTR_VALUE_STATUS_COMMUNICATION_ERROR);
    }
}

} // namespace
