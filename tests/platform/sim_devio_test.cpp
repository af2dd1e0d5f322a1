// Opening simulated devices, the driver-level faults, access rules and the
// request log.
#include "platform/sim/adapters/array_controller.h"
#include "sim/sim_test_support.h"

using namespace Platform;
using namespace Platform::Sim;
using namespace SimTest;

namespace {

// Exercises the simulated CreateFileA, DeviceIoControl and CloseHandle on a SCSI port with one
// disk at 0:1:0. A request has to pass the handle, access and scripted fault checks before the
// disk sees it, and the tests stop it at different stages. Failures are scripted on the adapter,
// with a count that attempts use up. The machine's log records opens and requests in order,
// including failed ones, so an open handle's requests start at index 1. Last error is cleared
// before many of the calls so that a value left by an earlier one cannot satisfy a check.
const char kPath[] = "\\\\.\\Scsi2:";

class SimDevioTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        adapter = machine->AddAdapter(DriverKind::ScsiPort, kPath);
        disk = std::make_shared<ScsiDevice>(ScsiIdentity{0x00, "VENDOR", "DISK", "0001"});
        adapter->AddScsiTarget(0, 1, 0, disk);
    }

    // A TEST UNIT READY through SCSI pass-through direct to 0:1:0.
    BOOL SendTestUnitReady(HANDLE handle, DWORD* error) {
        // The buffer is the 64-bit pass-through structure of 56 bytes followed by 32 bytes for
        // sense, 88 in all. The CDB stays all zero, which is TEST UNIT READY, and so do the bus
        // and LUN bytes.
        Bytes request(88, 0);
        Put16(request, 0, 56);
        request[4] = 1;  // target
        request[6] = 6;  // CDB length
        request[7] = 32; // sense length
        request[8] = 2;  // no data
        Put32(request, 16, 1);
        // The sense offset is stated as 56, directly behind the structure, and must agree with the
        // total size of 88.
        Put32(request, 32, 56);
        DWORD returned = 0;
        SetLastError(0);
        BOOL ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, request.data(), 88,
                                  request.data(), 88, &returned, nullptr);
        *error = GetLastError();
        // The error is copied out before returning, because any later call may overwrite the
        // thread's last error.
        return ok;
    }

    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ScsiDevice> disk;
};

TEST(SimDevioCodes, ControlCodesHaveTheirStandardValues) {
    // A control code is device type, access, function and method packed as type << 16 | access <<
    // 14 | function << 2 | method. 4D008h has access 3, read and write, while the rescan code
    // 4101Ch has access 0. That difference is what the read-only handle test depends on.
    EXPECT_EQ(0x4D008u, IOCTL_SCSI_MINIPORT);
    EXPECT_EQ(0x4D014u, IOCTL_SCSI_PASS_THROUGH_DIRECT);
    EXPECT_EQ(0x4D030u, IOCTL_ATA_PASS_THROUGH_DIRECT);
    EXPECT_EQ(0x4101Cu, IOCTL_SCSI_RESCAN_BUS);
    EXPECT_EQ(0x2D1400u, IOCTL_STORAGE_QUERY_PROPERTY);
    EXPECT_EQ(0x2D1080u, IOCTL_STORAGE_GET_DEVICE_NUMBER);
    EXPECT_EQ(0x70000u, IOCTL_DISK_GET_DRIVE_GEOMETRY);
    EXPECT_EQ(0x7405Cu, IOCTL_DISK_GET_LENGTH_INFO);
    EXPECT_EQ(0x70050u, IOCTL_DISK_GET_DRIVE_LAYOUT_EX);
    EXPECT_EQ(0x560000u, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
}

TEST_F(SimDevioTest, OpensByPathIgnoringCaseAndRefusesUnknownPaths) {
    EXPECT_NE(INVALID_HANDLE_VALUE, Open("\\\\.\\SCSI2:"));
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open("\\\\.\\Scsi3:"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    // With no machine installed even a path that worked before is unknown, and the error is the
    // same as for a wrong path.
    UninstallMachine();
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(kPath));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(SimDevioTest, ScriptedOpenFailureHappensTheGivenNumberOfTimes) {
    // Two failures are scripted, so the third open succeeds without any reset of the adapter.
    adapter->FailOpen(ERROR_ACCESS_DENIED, 2);
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(kPath));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    }
    EXPECT_NE(INVALID_HANDLE_VALUE, Open(kPath));

    std::vector<LoggedRequest> log = machine->RequestLog();
    // Failed opens are logged as well, with result 0 and their error. The successful one is
    // therefore at index 2.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(RequestKind::Open, log[0].kind);
    EXPECT_EQ(0, log[0].result);
    EXPECT_EQ(ERROR_ACCESS_DENIED, log[0].error);
    EXPECT_EQ(1, log[2].result);
    EXPECT_EQ(GENERIC_READ | GENERIC_WRITE, log[2].access);
}

TEST_F(SimDevioTest, BusyNTimesThenSuccessAndTheLogRecordsEveryAttempt) {
    HANDLE handle = Open(kPath);
    adapter->FailRequests(RequestKind::ScsiPassThroughDirect, ERROR_BUSY, 2);
    DWORD error = 0;
    EXPECT_EQ(0, SendTestUnitReady(handle, &error));
    EXPECT_EQ(ERROR_BUSY, error);
    EXPECT_EQ(0, SendTestUnitReady(handle, &error));
    EXPECT_EQ(ERROR_BUSY, error);
    EXPECT_EQ(1, SendTestUnitReady(handle, &error));
    // A count of 1 after three sends shows that a scripted fault answers in place of the target,
    // not after it.
    EXPECT_EQ(1u, disk->Received().size()); // busy requests never reached the target

    std::vector<LoggedRequest> log = machine->RequestLog();
    ASSERT_EQ(4u, log.size()); // open + three requests
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, log[i].ioControlCode);
        EXPECT_EQ(kPath, log[i].path);
        EXPECT_EQ(88u, log[i].request.size());
        // The log keeps the request bytes of each attempt. Byte 0 is the low byte of the structure
        // length, 56.
        EXPECT_EQ(56, log[i].request[0]);
    }
    EXPECT_EQ(ERROR_BUSY, log[1].error);
    EXPECT_EQ(1, log[3].result);
    EXPECT_EQ("SCSI:0:1:0", log[3].target);
    // The logged CDB is cut to the stated length of 6 rather than the full 16-byte field.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0}), log[3].cdb);
}

TEST_F(SimDevioTest, FaultsOfOtherKindsDoNotApply) {
    HANDLE handle = Open(kPath);
    // This fault waits for a request kind that the test never sends, so the next request passes
    // and the fault remains pending.
    adapter->FailRequests(RequestKind::CissPassThrough, ERROR_BUSY, 1);
    DWORD error = 0;
    EXPECT_EQ(1, SendTestUnitReady(handle, &error));
    // Any matches whatever kind arrives, and kForever is not used up, so repeated sends keep
    // failing.
    adapter->FailRequests(RequestKind::Any, ERROR_IO_DEVICE, kForever);
    EXPECT_EQ(0, SendTestUnitReady(handle, &error));
    EXPECT_EQ(0, SendTestUnitReady(handle, &error));
    EXPECT_EQ(ERROR_IO_DEVICE, error);
}

TEST_F(SimDevioTest, ReadOnlyHandleMayNotSendReadWriteRequests) {
    HANDLE handle = Open(kPath, GENERIC_READ);
    DWORD error = 0;
    EXPECT_EQ(0, SendTestUnitReady(handle, &error));
    // The pass-through code demands read and write access, so the request is refused on the
    // handle's access before it can reach the disk.
    EXPECT_EQ(ERROR_ACCESS_DENIED, error);
    // The rescan needs no particular access.
    EXPECT_EQ(1, DeviceIoControl(handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr,
                                 nullptr));
    EXPECT_EQ(1u, adapter->RescanCount());
}

TEST_F(SimDevioTest, RefusesBadHandlesOverlappedAndUnservedCodes) {
    HANDLE handle = Open(kPath);
    SetLastError(0);
    EXPECT_EQ(0, DeviceIoControl(INVALID_HANDLE_VALUE, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr,
                                 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // Only the address matters here: a non-null overlapped pointer on a good handle is enough to
    // be refused.
    int overlapped = 0;
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr,
                                 &overlapped));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    uint8_t buffer[64] = {};
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buffer,
                                 sizeof buffer, nullptr, nullptr));
    // A code that this kind of device does not serve is an invalid function, although handle and
    // buffer are fine.
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
    // A SCSI port has no miniport signatures.
    Bytes request = MiniportRequest(64, "CSMIALL", 3);
    EXPECT_FALSE(SendInPlace(handle, IOCTL_SCSI_MINIPORT, request));
    // The SCSI port rejects the miniport code as a whole. An NVMe adapter does serve the code and
    // instead reports an invalid parameter for a signature it does not know.
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
}

TEST_F(SimDevioTest, ClosedHandleIsRefusedAndDevicesOpenWithOpenExistingOnly) {
    // The handle is opened directly so that the test can close it itself and then use the stale
    // value.
    HANDLE handle = CreateFileA(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    EXPECT_EQ(1, CloseHandle(handle));
    SetLastError(0);
    EXPECT_EQ(0, DeviceIoControl(handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr,
                                 nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA(kPath, GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The path exists and the access is valid, so the creation disposition is the only reason for
    // this refusal.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(SimDevioTest, HandleKeepsItsMachineAfterAnotherIsInstalled) {
    HANDLE handle = Open(kPath);
    // The new machine is empty, so the request below can only succeed if the handle still leads to
    // the old one.
    InstallMachine(std::make_shared<Machine>());
    DWORD error = 0;
    EXPECT_EQ(1, SendTestUnitReady(handle, &error));
    // The old machine logs both the open and the request sent after the replacement.
    EXPECT_EQ(2u, machine->RequestLog().size());
}

} // namespace
