// The Windows storage back end over a fake of the system's calls: the tree
// it makes of what SetupAPI and the Configuration Manager list, what it
// opens (only what was listed) and the requests as the device gets them.
#include "platform/devices/devio.h"
#include "platform/devices/said_once.h"
#include "platform/win32/back_end.h"
#include "platform/win32/storage_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using Platform::Win32::Listing;
using Platform::Win32::ListedNode;

// An interface path in the form the system gives it: the prefix, the node's instance id with '#'
// where the id has '\', then the interface class GUID in braces. ThreeNodes lists the same device
// by its instance id in upper case.
const char kPort[] = "\\\\?\\pci#ven_1d2c&dev_0601#4&1a2b3c&0&00e0#{2accfe60-c130-11d2-b082-00a0c91efb8b}";
const char kDisk[] = "\\\\?\\scsi#disk&ven_vask&prod_d1#5&2c&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// One Control call as the fake received it. The input is held by value, so a test may reuse or
// free its buffer before it compares.
struct Sent {
    uint64_t handle;
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t outSize;
};

// Stands in for the system and keeps a record of what reached it. The fixture shares one object
// with the back end, so a test can change the listing or the answers between two calls and the
// back end meets the change at its next call.
class FakeCalls : public Win32::StorageCalls {
public:
    Listing listing;
    // Looked up by the exact path, case included. A path found here makes Open fail with that
    // error.
    std::map<std::string, uint32_t> openErrors; // by path
    std::vector<std::string> opened;
    std::vector<bool> openedForWrite;
    std::vector<uint64_t> closed;
    // Holds every request that reached the fake, the device number queries among them.
    std::vector<Sent> sent;
    // The answer of the next requests: error, bytes written into the
    // output, the count returned (past the output's size when asked).
    uint32_t answerError = 0;
    std::vector<uint8_t> answer;
    uint32_t answerCount = 0;
    // IOCTL_STORAGE_GET_DEVICE_NUMBER's answer, by path.
    std::map<std::string, std::pair<uint32_t, uint32_t>> deviceNumbers;
    std::vector<std::string> volumes;
    // The mount paths by volume name; a volume with no entry makes VolumePathNames fail.
    std::map<std::string, std::vector<std::string>> volumePaths;

    Listing ListStorage() override { return listing; }

    uint32_t Open(const std::string& path, bool write, uint64_t& handle) override {
        auto refused = openErrors.find(path);
        if (refused != openErrors.end()) {
            return refused->second;
        }
        // Recorded after the refusal check, so opened lists successful opens and a refused path
        // leaves no trace in it.
        opened.push_back(path);
        openedForWrite.push_back(write);
        // The handle encodes the place in opened: the first open gives 101, the second 102.
        // Control takes 101 off again to find the path, so entries must not be removed from opened
        // while a handle is in use.
        handle = 100 + opened.size();
        return 0;
    }

    uint32_t Control(uint64_t handle, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(in);
        // Copied before an answer is written, so a request with one buffer for both directions is
        // still recorded as it was sent.
        sent.push_back({handle, code, std::vector<uint8_t>(bytes, bytes + inSize), outSize});
        if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
            // The answer depends on the path behind the handle; at() throws for a handle that Open
            // did not give out.
            const std::string& path = opened.at(handle - 101);
            auto number = deviceNumbers.find(path);
            // The answer is three 32-bit fields, 12 bytes in all. A path without an entry, or a
            // smaller buffer, fails and leaves the output and the count untouched.
            if (number == deviceNumbers.end() || outSize < 12) {
                return ERROR_INVALID_FUNCTION;
            }
            uint8_t* o = static_cast<uint8_t*>(out);
            std::memset(o, 0, 12);
            // Writes the device type at offset 0 and the device number at offset 4, low byte
            // first: number 1 becomes 01 00 00 00. The partition number at offset 8 stays zero
            // from the memset.
            for (int i = 0; i < 4; ++i) {
                o[i] = static_cast<uint8_t>(number->second.first >> (8 * i));
                o[4 + i] = static_cast<uint8_t>(number->second.second >> (8 * i));
            }
            returned = 12;
            return 0;
        }
        // The copy is cut to the caller's buffer, but the count below is reported as the test set
        // it, so a driver that claims more than the buffer holds can be played without writing
        // past its end. Bytes are copied on failure too, for a failure that carries data.
        std::memcpy(out, answer.data(), std::min<size_t>(answer.size(), outSize));
        returned = answerCount;
        return answerError;
    }

    // Adds an entry at each call, so a device closed twice shows up as a count that is too high.
    void Close(uint64_t handle) override { closed.push_back(handle); }

    std::vector<std::string> VolumeNames() override { return volumes; }

    bool VolumePathNames(const std::string& volume, std::vector<std::string>& paths) override {
        auto found = volumePaths.find(volume);
        if (found == volumePaths.end()) {
            return false;
        }
        paths = found->second;
        return true;
    }
};

// Sets the two ids that place a node in the tree; the other fields keep ListedNode's defaults for
// the caller to fill in.
ListedNode Node(const std::string& id, const std::string& parent) {
    ListedNode node;
    node.instanceId = id;
    node.parentId = parent;
    return node;
}

// A PCI bridge, the adapter below it and a disk below the adapter.
Listing ThreeNodes() {
    Listing listing;
    // The parent named here is the root's id, which is not itself a node of the listing; the back
    // end supplies the root.
    ListedNode bridge = Node("PCI\\VEN_8086&DEV_A110\\3&11583659&0&E0", "HTREE\\ROOT\\0");
    listing.nodes.push_back(bridge);
    ListedNode adapter = Node("PCI\\VEN_1D2C&DEV_0601&SUBSYS_11111D2C\\4&1A2B3C&0&00E0", bridge.instanceId);
    adapter.hardwareIds = {"PCI\\VEN_1D2C&DEV_0601&SUBSYS_11111D2C&REV_01", "PCI\\VEN_1D2C&DEV_0601"};
    adapter.service = "vaskport";
    adapter.driverVersion = "4.2.0.7";
    adapter.description = "Storage adapter";
    adapter.location = "PCI bus 3, device 0, function 0";
    adapter.hasUiNumber = true;
    adapter.uiNumber = 4;
    adapter.storagePortInterface = kPort;
    listing.nodes.push_back(adapter);
    ListedNode disk = Node("SCSI\\DISK&VEN_VASK&PROD_D1\\5&2C&0&000100", adapter.instanceId);
    disk.diskInterface = kDisk;
    // This number is what lets \\.\PhysicalDrive1 be matched to the disk; the interface path alone
    // does not carry it.
    disk.hasDiskNumber = true;
    disk.diskNumber = 1;
    listing.nodes.push_back(disk);
    return listing;
}

// Gives each test a fresh fake and a back end over it. The fake is declared first because the back
// end's initializer uses it.
struct WindowsBackEnd : ::testing::Test {
    std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();
    std::shared_ptr<DeviceBackEnd> backEnd = Win32::MakeWindowsBackEnd(calls);

    void SetUp() override {
        // Lines already said are remembered outside the fixture, so without this an earlier test
        // could silence a message that a later one expects.
        ForgetSaidLinesForTesting();
        calls->listing = ThreeNodes();
        // Lists the devices once before each test, so that an Open at the start of a test has
        // listed paths to match.
        backEnd->CurrentDeviceTree();
    }

    // Clears the error first, so a value left from an earlier call cannot pass for this one's. The
    // caller owns the returned handle, and deleting it closes the device.
    DeviceHandleObject* OpenFor(const std::string& path, DWORD access, DWORD& error) {
        error = 0;
        return backEnd->Open(path, access, error);
    }
};

TEST_F(WindowsBackEnd, TheTreeIsWhatTheListingGaveUnderTheRootAndKeptWhileTheListingIsTheSame) {
    std::shared_ptr<const DeviceTree> tree = backEnd->CurrentDeviceTree();
    // The root and the three listed nodes: the root comes first and the rest follow in the order
    // of the listing.
    ASSERT_EQ(tree->size(), 4u);
    EXPECT_EQ((*tree)[0].instanceId, "HTREE\\ROOT\\0");
    EXPECT_EQ((*tree)[1].parentId, ""); // the root's child
    const DeviceNode& adapter = (*tree)[2];
    EXPECT_EQ(adapter.parentId, (*tree)[1].instanceId);
    EXPECT_EQ(adapter.hardwareIds.size(), 2u);
    EXPECT_EQ(adapter.service, "vaskport");
    EXPECT_EQ(adapter.driverVersion, "4.2.0.7");
    EXPECT_EQ(adapter.location, "PCI bus 3, device 0, function 0");
    EXPECT_TRUE(adapter.hasUiNumber);
    EXPECT_EQ(adapter.uiNumber, 4u);
    EXPECT_EQ(adapter.storagePortInterface, kPort);
    EXPECT_EQ((*tree)[3].diskInterface, kDisk);
    EXPECT_EQ((*tree)[3].parentId, adapter.instanceId);
    // Compares the shared pointers, not the contents: an unchanged listing must hand back the very
    // same tree.
    EXPECT_EQ(backEnd->CurrentDeviceTree(), tree) << "the same listing makes the same object";

    // A parent not listed makes its child the root's; a second node of one
    // instance id is left out; a changed listing is a new tree.
    calls->listing.nodes.push_back(Node("SCSI\\ENCLOSURE&VEN_VASK\\6&1", "PCI\\NOT\\LISTED"));
    // Repeats the adapter's id with no interface path, so the check on storagePortInterface below
    // shows which of the two nodes was kept.
    calls->listing.nodes.push_back(Node(adapter.instanceId, ""));
    std::shared_ptr<const DeviceTree> changed = backEnd->CurrentDeviceTree();
    EXPECT_NE(changed, tree);
    // Four entries from before and the enclosure make five; the repeated adapter adds none.
    ASSERT_EQ(changed->size(), 5u);
    EXPECT_EQ((*changed)[4].parentId, "");
    // The first node of an id wins: had the later one replaced it, the path would be empty.
    EXPECT_EQ((*changed)[2].storagePortInterface, kPort);
}

TEST_F(WindowsBackEnd, AListingThatFailsKeepsTheDevicesListedBeforeAndSaysSo) {
    std::shared_ptr<const DeviceTree> before = backEnd->CurrentDeviceTree();
    // The nodes are emptied along with the error, so a back end that overlooked the error would
    // return a different tree and fail the pointer comparison.
    calls->listing = Listing();
    calls->listing.error = 1450; // no system resources
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(backEnd->CurrentDeviceTree(), before) << "a failure is no absent device";
    // A second failing call, so that the exact comparison below also proves the line is said once
    // and not at each call.
    backEnd->CurrentDeviceTree();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "vaskflash: the storage adapters and disks could not be listed (error 1450): the devices "
              "listed before are kept\n");
    DWORD error = 0;
    DeviceHandleObject* handle = OpenFor(kPort, GENERIC_READ, error);
    EXPECT_NE(handle, nullptr) << "what was listed before may still be opened";
    delete handle;

    // Nothing listed yet: no tree (no empty machine), and listed again at
    // the next call.
    auto fresh = std::make_shared<FakeCalls>();
    fresh->listing.error = 1450;
    std::shared_ptr<DeviceBackEnd> first = Win32::MakeWindowsBackEnd(fresh);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(first->CurrentDeviceTree(), nullptr);
    ::testing::internal::GetCapturedStderr();
    // Replaces the whole listing, the error with it, so the next call can build its first tree.
    fresh->listing = ThreeNodes();
    EXPECT_EQ(first->CurrentDeviceTree()->size(), 4u);
}

// The listing works as the list of what may be opened. The upper-case form of the port's path
// still matches, but a path with more behind it does not, and neither does a drive number written
// with a leading zero: \\.\PhysicalDrive01 is refused although disk 1 is listed.
TEST_F(WindowsBackEnd, OnlyWhatTheListingNamedIsOpened) {
    struct Case {
        std::string path;
        bool opens;
    } cases[] = {
        {kPort, true},
        {"\\\\?\\PCI#VEN_1D2C&DEV_0601#4&1A2B3C&0&00E0#{2ACCFE60-C130-11D2-B082-00A0C91EFB8B}", true},
        {kDisk, true},
        {"\\\\.\\Scsi0:", false},
        {"\\\\.\\PhysicalDrive0", false},
        {"C:\\Windows\\System32\\config\\SAM", false},
        {"\\\\.\\PhysicalDrive01", false},
        {std::string(kPort) + "\\x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = calls->opened.size();
        DWORD error = 0;
        DeviceHandleObject* handle = OpenFor(c.path, GENERIC_READ | GENERIC_WRITE, error);
        EXPECT_EQ(handle != nullptr, c.opens);
        // A refused path must be turned away before the system is asked, so the fake's count of
        // opens may not move for it.
        EXPECT_EQ(calls->opened.size(), before + (c.opens ? 1 : 0));
        if (!c.opens) {
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
        }
        delete handle;
    }
}

// The path is listed, so the open reaches the system and fails there. The caller gets the system's
// own error unchanged, and the line on stderr adds advice for the access error alone.
TEST_F(WindowsBackEnd, AnOpenTheSystemRefusesIsHandedBackNamingTheDevice) {
    struct Case {
        uint32_t error;
        const char* said;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "(error 5): run as an administrator\n"},
        {ERROR_FILE_NOT_FOUND, "(error 2)\n"}, // gone since the listing
        {ERROR_DEVICE_NOT_CONNECTED, "(error 1167)\n"},
    };
    for (const Case& c : cases) {
        // Each case fails on the same device, so the record of said lines is cleared to give each
        // one its own message.
        ForgetSaidLinesForTesting();
        calls->openErrors[kPort] = c.error;
        ::testing::internal::CaptureStderr();
        DWORD error = 0;
        EXPECT_EQ(OpenFor(kPort, GENERIC_READ | GENERIC_WRITE, error), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(said, std::string("vaskflash: ") + kPort + " could not be opened " + c.said);
    }
}

// A listed number is not enough: once opened, the drive is asked for its device number, and both
// type and number must agree with the listing. The cases spoil one at a time, with number 2 in
// place of 1, another type with the right number, and no answer at all.
TEST_F(WindowsBackEnd, APhysicalDriveIsOpenedOnlyByAListedNumberAndMustAnswerAsThatDisk) {
    struct Case {
        const char* what;
        bool answers;
        uint32_t type;
        uint32_t number;
        bool opens;
    } cases[] = {
        {"the listed disk", true, FILE_DEVICE_DISK, 1, true},
        {"another disk's number", true, FILE_DEVICE_DISK, 2, false},
        {"not a disk", true, 0x0000002D, 1, false},
        {"no answer", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls->deviceNumbers.clear();
        if (c.answers) {
            // The key is the path the back end passes to Open, since the fake looks the answer up
            // by the path it recorded.
            calls->deviceNumbers["\\\\.\\PhysicalDrive1"] = {c.type, c.number};
        }
        // Taken anew for each case, because the handle deleted in the first case adds a close of
        // its own.
        const size_t closedBefore = calls->closed.size();
        ::testing::internal::CaptureStderr();
        DWORD error = 0;
        DeviceHandleObject* handle = OpenFor("\\\\.\\PhysicalDrive1", GENERIC_READ, error);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle != nullptr, c.opens);
        if (!c.opens) {
            // All three failures give the same error, even where the query itself failed with
            // ERROR_INVALID_FUNCTION.
            EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
            EXPECT_EQ(calls->closed.size(), closedBefore + 1) << "the node that was not the disk is closed";
        }
        delete handle;
    }
}

TEST_F(WindowsBackEnd, ARequestReachesTheDriverAsTheCallerGaveItAndItsAnswerComesBackBounded) {
    DWORD error = 0;
    DeviceHandleObject* handle = OpenFor(kPort, GENERIC_READ | GENERIC_WRITE, error);
    ASSERT_NE(handle, nullptr);
    // A miniport request: a 28-byte header ("VASKCTRL", time-out, code,
    // status, length) and 8 bytes of data, as the driver would get it.
    std::vector<uint8_t> request(36, 0);
    request[0] = 28;
    std::memcpy(&request[4], "VASKCTRL", 8);
    request[12] = 60;
    // The control code at offset 16, low byte first: 01 CC 00 00 reads as 0x0000CC01.
    request[16] = 0x01;
    request[17] = 0xCC;
    // The length at offset 24 counts the data behind the header, and 28 + 8 gives the 36 bytes of
    // the request.
    request[24] = 8;
    for (int i = 0; i < 8; ++i) {
        request[28 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    // The first pair is what the driver returns, the second what the caller must see. A count up
    // to the buffer's 36 bytes passes through, with an error or without; 37 is past the end, so it
    // becomes ERROR_IO_DEVICE with a count of 0, though the driver reported success.
    struct Case {
        const char* what;
        uint32_t error;
        uint32_t count;
        uint32_t wantError;
        uint32_t wantCount;
    } cases[] = {
        {"answered whole", 0, 36, 0, 36},
        {"a short answer", 0, 30, 0, 30},
        {"the driver's failure", ERROR_IO_DEVICE, 0, ERROR_IO_DEVICE, 0},
        {"a failure with data", 1117, 28, 1117, 28},
        {"a count past the buffer", 0, 37, ERROR_IO_DEVICE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls->sent.clear();
        calls->answerError = c.error;
        calls->answerCount = c.count;
        calls->answer.assign(36, 0x5A);
        // The call gets a copy, so that the bytes sent can be compared with a request nothing has
        // touched.
        std::vector<uint8_t> in = request;
        std::vector<uint8_t> out(36, 0);
        // Starts at a value no case expects, so a count of 0 proves that Control wrote it.
        DWORD returned = 99;
        ::testing::internal::CaptureStderr();
        const DWORD answered = handle->Control(IOCTL_SCSI_MINIPORT, in.data(), static_cast<DWORD>(in.size()),
                                               out.data(), static_cast<DWORD>(out.size()), &returned);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answered, c.wantError);
        EXPECT_EQ(returned, c.wantCount);
        ASSERT_EQ(calls->sent.size(), 1u);
        // Written as a number and not by its name, so a wrong definition of the constant would be
        // caught.
        EXPECT_EQ(calls->sent[0].code, 0x0004D008u);
        EXPECT_EQ(calls->sent[0].in, request);
        EXPECT_EQ(calls->sent[0].outSize, 36u);
    }
    delete handle;
    EXPECT_EQ(calls->closed.size(), 1u) << "the handle's end closes the device once";
}

// The access asked for at Open is kept with the handle and checked at each request, before the
// system sees it: both SCSI requests need a handle opened for writing.
TEST_F(WindowsBackEnd, AHandleOpenedForReadingSendsNoRequestThatWrites) {
    DWORD error = 0;
    DeviceHandleObject* handle = OpenFor(kPort, GENERIC_READ, error);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(calls->openedForWrite.back());
    uint8_t buffer[64] = {};
    DWORD returned = 0;
    EXPECT_EQ(handle->Control(IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer, sizeof(buffer), buffer, sizeof(buffer),
                              &returned),
              ERROR_ACCESS_DENIED);
    EXPECT_TRUE(calls->sent.empty());
    EXPECT_EQ(handle->Control(IOCTL_SCSI_MINIPORT, buffer, 8, buffer, sizeof(buffer), &returned),
              ERROR_ACCESS_DENIED);
    EXPECT_TRUE(calls->sent.empty());
    // A buffer that is not there is refused before anything is sent.
    EXPECT_EQ(handle->Control(IOCTL_STORAGE_QUERY_PROPERTY, nullptr, 12, buffer, sizeof(buffer), &returned),
              ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(calls->sent.empty());
    delete handle;
}

// Goes through CreateFileA, DeviceIoControl and CloseHandle instead of the back end's own methods,
// to show that the device layer passes paths, buffers, counts and errors on in both directions.
TEST_F(WindowsBackEnd, TheSystemsCallsReachTheBackEndThroughTheDeviceLayer) {
    InstallBackEnd(backEnd);
    HANDLE device = CreateFileA(kPort, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    HANDLE other = CreateFileA("\\\\.\\Scsi0:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Read at once, because a later call may overwrite the thread's last error.
    const DWORD otherError = GetLastError();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    calls->answerCount = 4;
    calls->answer = {1, 2, 3, 4};
    uint8_t in[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    uint8_t out[4] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_SCSI_MINIPORT, in, sizeof(in), out, sizeof(out), &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[3], 4);
    ASSERT_EQ(calls->sent.size(), 1u);
    EXPECT_EQ(calls->sent[0].in, std::vector<uint8_t>(in, in + sizeof(in)));
    // Closed while the back end is still installed; the back end is then taken out so that it does
    // not serve later tests.
    CloseHandle(device);
    InstallBackEnd(nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(otherError, ERROR_FILE_NOT_FOUND);
}

TEST_F(WindowsBackEnd, AListedVolumeIsOpenedByItsNameAndItsDrive) {
    const std::string volume = "\\\\?\\Volume{6a1f8c2e-0000-0000-0000-100000000000}\\";
    calls->volumes = {volume};
    // One drive root and one folder mount; the drive root is what ties \\.\C: to this volume.
    calls->volumePaths[volume] = {"C:\\", "C:\\mnt\\data\\"};
    ASSERT_EQ(backEnd->VolumeNames(), calls->volumes);
    std::vector<std::string> paths;
    ASSERT_TRUE(backEnd->VolumePathNames(volume, paths));
    // The volume's name is opened without its final backslash, which on Windows would mean the
    // root folder and not the volume. The drive letter is accepted in either case.
    for (const std::string& path : {volume.substr(0, volume.size() - 1), std::string("\\\\.\\C:"),
                                    std::string("\\\\.\\c:")}) {
        SCOPED_TRACE(path);
        DWORD error = 0;
        DeviceHandleObject* handle = OpenFor(path, GENERIC_READ, error);
        EXPECT_NE(handle, nullptr);
        delete handle;
    }
    DWORD error = 0;
    // D: is no listed volume's path, so it is refused as not found.
    EXPECT_EQ(OpenFor("\\\\.\\D:", GENERIC_READ, error), nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// Uses no fixture: StorageAccessProblems takes the calls directly. The three adapters cover one
// refused for rights, one that opens and one that is gone; the first alone is a problem to report.
TEST(WindowsStorageAccess, EachAdapterThatRefusesForLackOfRightsIsNamed) {
    FakeCalls calls;
    calls.listing = ThreeNodes();
    ListedNode second = Node("PCI\\VEN_1D2C&DEV_0602\\4&2&0&00E8", "");
    second.storagePortInterface = "\\\\?\\pci#second";
    calls.listing.nodes.push_back(second);
    ListedNode third = Node("PCI\\VEN_1D2C&DEV_0603\\4&3&0&00F0", "");
    third.storagePortInterface = "\\\\?\\pci#third";
    calls.listing.nodes.push_back(third);
    calls.openErrors[kPort] = ERROR_ACCESS_DENIED;
    calls.openErrors["\\\\?\\pci#third"] = ERROR_FILE_NOT_FOUND; // gone: not a rights problem
    const std::vector<std::string> problems = Win32::StorageAccessProblems(calls);
    ASSERT_EQ(problems.size(), 1u);
    // The line names the adapter by its interface path, with its description in parentheses.
    EXPECT_EQ(problems[0], std::string(kPort) +
                               " (Storage adapter): cannot be opened for reading and writing (access denied); run "
                               "as an administrator");
    // The two refused adapters are not recorded as opened. The disk's path would have opened and
    // been recorded, so its absence shows that adapters alone are tried.
    EXPECT_EQ(calls.opened, std::vector<std::string>{"\\\\?\\pci#second"});
    EXPECT_EQ(calls.closed.size(), 1u) << "nothing is kept open";
}

} // namespace
