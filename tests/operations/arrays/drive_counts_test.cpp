/*
 * Follows encrypted data drives from array discovery to the controller's count. Arrays are
 * discovered first, then their logical drives, since the drives must be published before the test
 * can mark them as encrypted. The count is read twice, to show that it grows with a newly
 * encrypted array.
 */
#include "array_test_support.h"

#include "operations/arrays/discover_logical_drive.h"
#include "operations/controllers/info/controller_info_readers.h"

#include <gtest/gtest.h>

namespace {

using namespace ArrayTests;

// The controller's encrypted-drive count reads the data drives of the arrays
// array discovery published.
TEST_F(ArrayControllerTree, EncryptedPhysicalDrivesCountTheArraysDataDrives) {
    Make();
    Set(ATTR_NAME_ENCRYPTION_ENABLED, ATTR_VALUE_ENCRYPTION_ENABLED_TRUE);
    Identify(3);
    LogicalDriveSpec four, three;
    four.dataDrives = {0, 1, 2, 3};
    three.dataDrives = {8, 9, 10};
    replies->Set(0, four);
    // Logical drives 0 and 1 lie on the same four data drives and so share an array; drive 2 gets
    // its own.
    replies->Set(1, four);
    replies->Set(2, three);
    ASSERT_TRUE(DiscoverArrays().IsSuccess());
    ASSERT_EQ(2u, Arrays().size());
    for (Schema::Array* array : Arrays()) {
        Operations::DiscoverLogicalDrive operation;
        ASSERT_TRUE(operation.visit(*array).IsSuccess());
    }
    // Marks a drive as a data drive with encryption on; the tests need both attributes set
    // together.
    auto encrypt = [](Schema::LogicalDrive* drive) {
        drive->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_LOGICAL_DRIVE_TYPE, ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA));
        drive->SetAttribute(Common::pair<std::string, Core::AttributeValue>(
            ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION, ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON));
    };
    std::vector<Schema::LogicalDrive*> first = ChildrenOf<Schema::LogicalDrive>(*Arrays()[0]);
    std::vector<Schema::LogicalDrive*> second = ChildrenOf<Schema::LogicalDrive>(*Arrays()[1]);
    ASSERT_EQ(2u, first.size());
    ASSERT_EQ(1u, second.size());
    encrypt(first[0]);
    encrypt(first[1]);

    Operations::ControllerInfo::ReadDriveCounts(*controller);
    // Both logical drives of the first array are encrypted, yet its four data drives count once:
    // 4, not 8.
    EXPECT_EQ("4", Attr(ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
    EXPECT_EQ("2", Attr(ATTR_NAME_ARRAY_COUNT));

    encrypt(second[0]);
    Operations::ControllerInfo::ReadDriveCounts(*controller);
    // The second array adds its three drives: 4 + 3 = 7.
    EXPECT_EQ("7", Attr(ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT));
}

} // namespace
