/*
 * Checks where logical drive discovery takes its drive numbers from and which node address the
 * published drives get. The deciding input is the source device ID in the context: if it is the
 * array's own ID, the numbers come from the array's map, otherwise from the list stored with the
 * array. A number the controller reported as a logical device gets a CISS address, another one
 * falls back to a BMIC address.
 */
#include "array_test_support.h"

#include "core/enumeration/reenumerate_context.h"
#include "operations/arrays/discover_logical_drive.h"
#include "sysmod/node_address.h"

#include <gtest/gtest.h>

namespace {

using namespace ArrayTests;

std::string ProtocolAddress(const std::string& node) {
    Interface::SysMod::NodeAddressFields fields;
    Interface::SysMod::SplitNodeAddress(node, fields);
    return fields[Interface::SysMod::NODE_FIELD_PROTOCOL_ADDRESS];
}

class DiscoverLogicalDriveTest : public ArrayControllerTree {
public:
    // The logical drives as (number, protocol address of the node).
    std::vector<std::pair<std::string, std::string>> Discover(Schema::Array& array,
                                                              const std::string& source) {
        // A fresh operation and context for each call, so nothing but the array's own children
        // carries over from one discovery to the next.
        Operations::DiscoverLogicalDrive operation;
        Common::shared_ptr<ReenumerateContext> context(new ReenumerateContext(1));
        context->SetText(ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID, source);
        operation.SetContext(context);
        EXPECT_TRUE(operation.visit(array).IsSuccess());
        std::vector<std::pair<std::string, std::string>> found;
        for (Schema::LogicalDrive* drive : ChildrenOf<Schema::LogicalDrive>(array)) {
            found.push_back({drive->GetAttributeText(ATTR_NAME_DRIVE_NUMBER),
                             ProtocolAddress(drive->Interface::SysMod::ConcreteSCSIDevice::GetNodeAddress())});
        }
        return found;
    }
};

typedef std::vector<std::pair<std::string, std::string>> Found;

TEST_F(DiscoverLogicalDriveTest, FromTheListArrayDiscoveryLeft) {
    Make();
    Identify(2);
    for (uint16_t unit : {0, 2, 3}) {
        replies->Set(unit, LogicalDriveSpec());
    }
    LogicalDriveSpec one, four;
    // Logical drives 1 and 4 overlap in data drive 1, and array discovery is expected to put both
    // into a single array.
    one.dataDrives = {0, 1};
    four.dataDrives = {1, 2};
    replies->Set(1, one);
    replies->Set(4, four);
    // Only drive 1 is reported, which is why drive 4 comes out as BMIC:4 below.
    ReportLocal(1, 0xA1);
    ASSERT_TRUE(DiscoverArrays().IsSuccess());
    ASSERT_EQ(1u, Arrays().size());
    Schema::Array& array = *Arrays()[0];

    // Started at the controller: the stored list.
    EXPECT_EQ((Found{{"1", "CISS:0100004000000000"}, {"4", "BMIC:4"}}),
              Discover(array, Attr(ATTR_NAME_UNIQUE_ID)));
    Schema::LogicalDrive& first = *ChildrenOf<Schema::LogicalDrive>(array)[0];
    EXPECT_EQ(Attr(ATTR_NAME_UNIQUE_ID) + ",LD:1", first.GetAttributeText(ATTR_NAME_UNIQUE_ID));
    // Again: the same two, updated.
    EXPECT_EQ(2u, Discover(array, std::string()).size());
}

TEST_F(DiscoverLogicalDriveTest, AtTheSourceArrayFromItsMap) {
    Make();
    NamedValueList stale;
    NamedValue seven;
    // The stored list names drive 7 while the map names 2 and 5, so the result tells which of the
    // two was read.
    seven.value = 7;
    stale.PushBack(seven);
    Schema::Array& array = AddArray(*controller, 0, {2, 5}, {0}, stale);
    ReportLocal(2, 0xB2);
    std::string id = array.GetAttributeText(ATTR_NAME_UNIQUE_ID);
    ASSERT_FALSE(id.empty());

    // Started elsewhere: the stored list, even out of date.
    EXPECT_EQ((Found{{"7", ""}}), Discover(array, id + "x"));
    // Drive 7 from the first run would otherwise still be among the children and spoil the
    // comparison.
    array.RemoveAllChildren();
    // Started at the array: its map, each looked up afresh.
    EXPECT_EQ((Found{{"2", "CISS:0200004000000000"}, {"5", "BMIC:5"}}), Discover(array, id));
}

TEST_F(DiscoverLogicalDriveTest, ACarriedOverArrayGetsNone) {
    Make();
    // The logical drive map is empty and no list is stored, so both ways of finding numbers are
    // expected to end with nothing.
    Schema::Array& array = AddArray(*controller, 0, {}, {3});
    EXPECT_TRUE(Discover(array, std::string()).empty());
    EXPECT_TRUE(Discover(array, array.GetAttributeText(ATTR_NAME_UNIQUE_ID)).empty());
    // No command was sent for it.
    EXPECT_TRUE(sim->ReceivedControllerCommands().empty());
}

} // namespace
