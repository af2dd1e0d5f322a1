// The split-mirror partner: the first logical drive below the owning
// controller whose signature is this drive's other signature, only when this
// drive carries both signatures.
#include "operations/arrays/split_mirror_partner.h"
#include "tests/operations/arrays/array_test_support.h"

#include <gtest/gtest.h>

namespace ArrayTests {
namespace {

// A null argument leaves that attribute off the drive altogether, which is how the cases below get
// a drive with just one of the two.
void Sign(Core::Device& drive, const char* signature, const char* other) {
    typedef Common::pair<std::string, Core::AttributeValue> Attribute;
    if (signature != nullptr) {
        drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE, Core::AttributeValue(signature)));
    }
    if (other != nullptr) {
        drive.SetAttribute(Attribute(ATTR_NAME_SIGNATURE_OTHER, Core::AttributeValue(other)));
    }
}

class SplitMirrorPartner : public ArrayControllerTree {};

TEST_F(SplitMirrorPartner, FirstDriveCarryingTheOtherSignatureBelowTheController) {
    Schema::ArrayController& ctrl = Make();
    Schema::Array& a = AddArray(ctrl, 0, {0}, {0, 1});
    Schema::Array& b = AddArray(ctrl, 1, {1, 2}, {2, 3});
    Schema::LogicalDrive& primary = AddLogicalDrive(a, 0, "");
    Schema::LogicalDrive& backup = AddLogicalDrive(b, 1, "");
    Schema::LogicalDrive& second = AddLogicalDrive(b, 2, "");
    // The signatures cross: primary's other, 200, is backup's own, and backup's other, 100, is
    // primary's own, so the search has to work from either end.
    Sign(primary, "100", "200");
    Sign(backup, "200", "100");
    Sign(second, "200", "100"); // a later drive with the same signature

    // Compared by address, because second carries 200 as well and a matching signature would not
    // tell which of the two came back.
    EXPECT_EQ(FindSplitMirrorPartner(primary.GetSharedThis()).get(), &backup);
    EXPECT_EQ(FindSplitMirrorPartner(backup.GetSharedThis()).get(), &primary);

    struct Case {
        const char* name;
        const char* signature;
        const char* other;
    };
    // In the first case 200 is carried by backup, so the empty result can come from the missing
    // own signature alone.
    const Case none[] = {
        {"no signature", nullptr, "200"},
        {"no other signature", "100", nullptr},
        {"nobody carries the other signature", "100", "300"},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        Schema::LogicalDrive& lone = AddLogicalDrive(a, 5, "");
        Sign(lone, c.signature, c.other);
        EXPECT_FALSE(FindSplitMirrorPartner(lone.GetSharedThis()));
        // Each case adds drive number 5 to the same array, so it is taken out before the next one.
        a.RemoveDevice(lone.GetSharedThis());
    }
}

TEST_F(SplitMirrorPartner, NoneWithoutAnOwningController) {
    Common::shared_ptr<Core::Device> array(
        new Schema::Array(0, LogicalDriveMap(4), PhysicalDriveMap(16), PhysicalDriveMap(16),
                          PhysicalDriveMap(16), PhysicalDriveMap(16), PhysicalDriveMap(16),
                          NamedValueList(), 0, 0));
    Common::shared_ptr<Core::Device> one(new Schema::LogicalDrive(0, std::string()));
    Common::shared_ptr<Core::Device> two(new Schema::LogicalDrive(1, std::string()));
    Core::DevicePublisher::Publish(*array, one);
    Core::DevicePublisher::Publish(*array, two);
    // Crossed as in the first test and within one array, which leaves the absent controller as the
    // reason for the empty result.
    Sign(*one, "1", "2");
    Sign(*two, "2", "1");
    EXPECT_FALSE(FindSplitMirrorPartner(one));
}

} // namespace
} // namespace ArrayTests
