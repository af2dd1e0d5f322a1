/*
 * Builds a small device tree and checks what the controller filters answer for it: whether the
 * operation is available and, if not, which reason and comment go with the refusal. The filters
 * are handed the drive, the cage or the controller, while the attributes that decide sit mainly on
 * the controller, so the tests also cover finding the owning controller from below. Taken together
 * they fix the order of refusals in the discover filter: controller status first, then HBA mode,
 * then mismatched ports. Each test starts from the fixture's accepted state and changes attributes
 * step by step, so the statements within a test depend on their order.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "operations/controllers/filters/controller_filters.h"
#include "schema/array_controller.h"
#include "schema/failed_array_controller.h"
#include "tests/schema/schema_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Common::shared_ptr;
using Core::Device;
using SchemaTests::TypedDevice;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// These texts are compared in full with the comment a filter returns, so a change of wording in a
// filter has to be repeated here.
const char STATUS_COMMENT[] = "Controller attr ATTR_NAME_STATUS is not OK";
const char HBA_COMMENT[] =
    "Controller is in HBA mode, or scheduled to be in HBA mode after the next reboot";
const char PORTS_COMMENT[] =
    "The controller has connected physical drives with mismatched port modes.";

// ApplyFilter fills this by position. Reason and comment are both strings, so swapping the two
// members would still compile and only show up as failing comparisons.
struct Verdict {
    bool available;
    std::string reason;
    std::string comment;
};

// Reads the two texts out of the filter's return value, so that a test can compare plain strings
// instead of looking up attributes each time.
Verdict ApplyFilter(Core::Filter& filter, const shared_ptr<Device>& device) {
    Core::FilterReturn verdict = Core::Filter::Apply(filter, device);
    return {verdict.available, verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON),
            verdict.GetAttributeText(ATTR_NAME_UNAVAILABLE_REASON_COMMENT)};
}

// Root, controller, a cage below it and a drive in the cage.
class ControllerFiltersTest : public ::testing::Test {
protected:
    // Each device is published to one that is already in the tree, from the root downwards. The OK
    // status comes last and makes the starting state one that the status and discover filters
    // accept; without it every later check would end in the status refusal.
    void SetUp() override {
        root = (new Schema::ModRoot())->GetSharedThis();
        controller = shared_ptr<Device>(new Schema::ArrayController("node", 32, 128, "1"));
        Core::DevicePublisher::Publish(*root, controller);
        cage = shared_ptr<Device>(new TypedDevice(ATTR_VALUE_TYPE_DRIVE_CAGE, "cage"));
        Core::DevicePublisher::Publish(*controller, cage);
        drive = shared_ptr<Device>(new TypedDevice(ATTR_VALUE_TYPE_PHYSICAL_DRIVE, "pd"));
        Core::DevicePublisher::Publish(*cage, drive);
        Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK);
    }
    // Setting a name a second time replaces its value. The ports test relies on this when it
    // changes the drive's type and later puts it back.
    static void Set(const shared_ptr<Device>& device, const char* name, const char* value) {
        device->SetAttribute(Attribute(name, value));
    }

    // GoogleTest creates a new fixture object for each test, so neither the filters nor the
    // devices carry anything over from one test to the next.
    FilterControllerStatusNoEncryptionLockoutCheck status;
    FilterControllerStatusHBAMode hbaMode;
    DiscoverArrayFilter discover;
    shared_ptr<Device> root, controller, cage, drive;
};

TEST_F(ControllerFiltersTest, StatusFilterRefusesUnlessStatusIsOk) {
    EXPECT_TRUE(ApplyFilter(status, drive).available);
    EXPECT_TRUE(ApplyFilter(discover, drive).available);

    // A missing status must be refused just like a wrong one; the case with a value other than OK
    // follows after the loop.
    controller->RemoveAttribute(ATTR_NAME_STATUS);
    // Also in HBA mode: the status refusal is the one that stands.
    Set(controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_HBA);
    // The casts give both list elements the same pointer type. Without them the element type of
    // the braced list could not be deduced from two different filter classes.
    for (Core::Filter* filter : {static_cast<Core::Filter*>(&status), static_cast<Core::Filter*>(&discover)}) {
        Verdict verdict = ApplyFilter(*filter, drive);
        EXPECT_FALSE(verdict.available);
        EXPECT_EQ(verdict.reason, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
        EXPECT_EQ(verdict.comment, STATUS_COMMENT);
    }
    // Here the controller itself is passed in, so the filter has to accept the owner as its
    // starting point as well as a device below it.
    Set(controller, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_NOT_OK);
    EXPECT_FALSE(ApplyFilter(status, controller).available);

    // A failed controller as the owner, with a status of OK, is refused.
    shared_ptr<Device> failedRoot = (new Schema::ModRoot())->GetSharedThis();
    shared_ptr<Device> failed(new TypedDevice(ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER, "failed"));
    Set(failed, ATTR_NAME_STATUS, ATTR_VALUE_STATUS_NOT_OK);
    Core::DevicePublisher::Publish(*failedRoot, failed);
    EXPECT_EQ(ApplyFilter(discover, failed).reason, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);

    // No owner at all: refused like a controller without a status.
    EXPECT_EQ(ApplyFilter(status, root).reason, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK);
}

TEST_F(ControllerFiltersTest, HbaModeNowOrPendingRefusesWithoutTheDriveSearch) {
    // These two attributes alone are enough for the mismatched ports refusal, as the next test
    // shows. With them in place, getting the HBA reason proves that the mode is decided before the
    // ports.
    Set(drive, ATTR_NAME_DRIVE_PORTS_MATCH, ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE);
    Set(controller, ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    // Either condition is enough. A current mode of HBA refuses with no pending value, and a
    // pending value of true refuses both when the current mode is another one and when it is
    // absent.
    const struct {
        const char* mode; // nullptr: absent
        const char* pending;
    } cases[] = {{ATTR_VALUE_CONTROLLER_MODE_HBA, nullptr},
                 {ATTR_VALUE_CONTROLLER_MODE_HBA, "ATTR_VALUE_HBA_MODE_ENABLED_FALSE"},
                 {ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY, ATTR_VALUE_HBA_MODE_ENABLED_TRUE},
                 {nullptr, ATTR_VALUE_HBA_MODE_ENABLED_TRUE}};
    for (const auto& c : cases) {
        // The controller is shared by all rows, so both attributes are cleared first. Otherwise
        // the last row, which has no mode, would still carry the mode set by the third. Removing
        // an attribute that is already absent has to be harmless, since the second row clears a
        // pending value that the first never set.
        controller->RemoveAttribute(ATTR_NAME_CONTROLLER_MODE);
        controller->RemoveAttribute(ATTR_NAME_HBA_MODE_ENABLED);
        if (c.mode) {
            Set(controller, ATTR_NAME_CONTROLLER_MODE, c.mode);
        }
        if (c.pending) {
            Set(controller, ATTR_NAME_HBA_MODE_ENABLED, c.pending);
        }
        for (Core::Filter* filter : {static_cast<Core::Filter*>(&hbaMode), static_cast<Core::Filter*>(&discover)}) {
            Verdict verdict = ApplyFilter(*filter, cage);
            EXPECT_FALSE(verdict.available);
            EXPECT_EQ(verdict.reason, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE);
            EXPECT_EQ(verdict.comment, HBA_COMMENT);
        }
    }
}

TEST_F(ControllerFiltersTest, MismatchedPortsRefuseOnlyWithMixedModeSupport) {
    Set(controller, ATTR_NAME_CONTROLLER_MODE, ATTR_VALUE_CONTROLLER_MODE_TESSELARRAY);
    Set(drive, ATTR_NAME_DRIVE_PORTS_MATCH, ATTR_VALUE_DRIVE_PORTS_MATCH_FALSE);
    // The drive is already marked as mismatched, but the controller does not yet have the mixed
    // mode attribute, so the mark has no effect.
    EXPECT_TRUE(ApplyFilter(discover, controller).available);

    Set(controller, ATTR_NAME_HBA_MIXED_MODE_SUPPORTED, ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE);
    // The marked drive sits two levels below the controller, inside the cage, so looking only at
    // the controller's direct children would miss it.
    Verdict verdict = ApplyFilter(discover, drive);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.reason, ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_HAS_MISMATCHED_PORTS);
    EXPECT_EQ(verdict.comment, PORTS_COMMENT);

    // A device of another type with the same mark does not count.
    Set(drive, ATTR_NAME_TYPE, ATTR_VALUE_TYPE_TAPE_DRIVE);
    EXPECT_TRUE(ApplyFilter(hbaMode, controller).available);
    // With the type restored, the ports value is the only difference from the refused state, which
    // shows that the value counts and not the mere presence of the attribute.
    Set(drive, ATTR_NAME_TYPE, ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    Set(drive, ATTR_NAME_DRIVE_PORTS_MATCH, ATTR_VALUE_DRIVE_PORTS_MATCH_TRUE);
    EXPECT_TRUE(ApplyFilter(hbaMode, controller).available);
}

TEST(ControllerFilterFactory, MakesTheChainingFilter) {
    shared_ptr<Core::Filter> filter = Operations::MakeDiscoverArrayFilter();
    // The factory hands back a base class pointer, so returning one of the other filters would
    // compile too. The cast yields null for any other concrete type.
    EXPECT_NE(dynamic_cast<DiscoverArrayFilter*>(filter.get()), nullptr);
}

} // namespace
