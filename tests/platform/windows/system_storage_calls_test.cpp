// The Windows storage back end's calls on the system's own APIs, here
// Wine's: what SetupAPI lists, CreateFileW and DeviceIoControl on a disk
// Wine gives, the volumes, and the back end over them.
#include "platform/devices/devio.h"
#include "platform/devices/system_devices.h"
#include "platform/win32/back_end.h"
#include "platform/win32/storage_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace Platform;

// The checks suit a machine whose storage is not known beforehand: an empty listing passes, while
// an error or a node without an id fails.
TEST(SystemStorageCalls, TheListingAnswersAndEachNodeItGivesHasItsIdAndInterface) {
    std::shared_ptr<Win32::StorageCalls> calls = Win32::MakeSystemStorageCalls();
    ASSERT_TRUE(calls);
    const Win32::Listing listing = calls->ListStorage();
    EXPECT_EQ(listing.error, 0u);
    for (const Win32::ListedNode& node : listing.nodes) {
        EXPECT_FALSE(node.instanceId.empty());
    }
}

TEST(SystemStorageCalls, AnOpenAndARequestGiveTheSystemsOwnAnswersBounded) {
    std::shared_ptr<Win32::StorageCalls> calls = Win32::MakeSystemStorageCalls();
    uint64_t handle = 0;
    const uint32_t missing = calls->Open("\\\\.\\VaskNoSuchDevice7", false, handle);
    EXPECT_TRUE(missing == ERROR_FILE_NOT_FOUND || missing == 3) << missing; // or the path's

    // Wine gives a first disk: its device property answers, within the
    // buffer; a request its driver does not know fails with its error.
    ASSERT_EQ(calls->Open("\\\\.\\PhysicalDrive0", false, handle), 0u);
    // Zero bytes suffice, as both named values are 0. The query is two 4-byte fields and one byte,
    // padded to 12.
    uint8_t query[12] = {}; // StorageDeviceProperty, PropertyStandardQuery
    uint8_t answer[512] = {};
    uint32_t returned = 0;
    // From here on the checks are EXPECT, so a failure still reaches the Close at the end. The
    // open above is an ASSERT because without a handle nothing below has meaning.
    EXPECT_EQ(calls->Control(handle, IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof(query), answer, sizeof(answer),
                             returned),
              0u);
    EXPECT_GE(returned, 8u);
    // The count must stay within the 512 bytes offered, since a caller would read that many from
    // the buffer.
    EXPECT_LE(returned, sizeof(answer));
    uint8_t request[64] = {};
    returned = 7;
    // One buffer serves as both input and output. Only a failure is required, not a certain error
    // number.
    EXPECT_NE(calls->Control(handle, IOCTL_SCSI_MINIPORT, request, sizeof(request), request, sizeof(request),
                             returned),
              0u);
    calls->Close(handle);
}

TEST(SystemStorageCalls, EachVolumeHasItsNameAndPaths) {
    std::shared_ptr<Win32::StorageCalls> calls = Win32::MakeSystemStorageCalls();
    for (const std::string& volume : calls->VolumeNames()) {
        SCOPED_TRACE(volume);
        // The prefix is 11 characters once the escapes are read: two backslashes, a question mark,
        // a backslash, Volume and the brace.
        EXPECT_EQ(volume.compare(0, 11, "\\\\?\\Volume{"), 0);
        EXPECT_EQ(volume.back(), '\\');
        // Made afresh for each volume. A volume may be mounted nowhere, so the call must succeed
        // but the list may be empty.
        std::vector<std::string> paths;
        EXPECT_TRUE(calls->VolumePathNames(volume, paths));
    }
}

TEST(SystemStorageCalls, TheBackEndOverThemOpensNothingTheListingDidNotName) {
    std::string why;
    std::shared_ptr<DeviceBackEnd> backEnd = MakeSystemBackEnd(DevicePlatform::Windows, why);
    ASSERT_TRUE(backEnd) << why;
    std::shared_ptr<const DeviceTree> tree = backEnd->CurrentDeviceTree();
    // An ASSERT, because the next check reads the first node.
    ASSERT_FALSE(tree->empty());
    EXPECT_EQ((*tree)[0].instanceId, "HTREE\\ROOT\\0");
    bool listedFirstDisk = false;
    for (const DeviceNode& node : *tree) {
        // Stays true once one node has a disk interface, whatever the later nodes hold.
        listedFirstDisk = listedFirstDisk || !node.diskInterface.empty();
    }
    DWORD error = 0;
    DeviceHandleObject* handle = backEnd->Open("\\\\.\\PhysicalDrive0", GENERIC_READ, error);
    // The refusal is checked only when no disk was listed. With a listed disk either outcome
    // passes, as it need not be this one and opening may need rights.
    if (!listedFirstDisk) {
        EXPECT_EQ(handle, nullptr) << "a disk the listing did not give is not opened";
        EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    }
    // The test owns what Open gave; deleting null does nothing, so both outcomes end here.
    delete handle;
    // The same text variable is used again: a platform this system cannot serve gives no back end
    // and a reason naming the ones it can.
    EXPECT_EQ(MakeSystemBackEnd(DevicePlatform::Linux, why), nullptr);
    EXPECT_EQ(why, "the linux platform is not on Windows (sim or windows)");
}

} // namespace
