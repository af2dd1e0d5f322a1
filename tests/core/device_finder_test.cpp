/*
 * Runs device searches over one small tree that is rebuilt before each test, and checks both which
 * devices come back and in what order. A finder starts at one device, gathers criteria and is then
 * asked for the first match or for a list of matches in one direction: self, up or down. Criteria
 * stay on a finder between searches, so some tests narrow the same finder step by step. Results
 * are compared as key texts through Keys and KeyOf. The widgets' operation list is shared by the
 * whole class, so it is emptied around each test.
 */
#include "core/devices/device_finder.h"

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_publisher.h"
#include "core/devices/device_queries.h"
#include "core/devices/mod_root.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::DeletedDeviceFinder;
using Core::Device;
using Core::DeviceFinder;
using CoreTest::Attribute;
using CoreTest::Probe;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

// Keeps the order of the list and any duplicates, so a comparison also checks the visiting order.
// The parameter is a non-const reference: a list returned by value must be stored in a variable
// before it is passed here.
Texts Keys(DeviceFinder::DeviceList& devices) {
    Texts keys;
    for (auto it = devices.Begin(); it != devices.End(); ++it) {
        keys.push_back((*it)->GetKey());
    }
    return keys;
}

// An empty pointer becomes "none", so a search without a match fits into the same tables as a hit.
// Widget keys start with "W:" and cannot be confused with it.
std::string KeyOf(const shared_ptr<Device>& device) {
    return device ? device->GetKey() : std::string("none");
}

// root    (the tree's root device)
//   ac      (array controller)
//     hba   (host bus adapter)
//       ld1 (logical drive, ATTR_NAME_TEST_SLOT = 3)
//     ld0   (logical drive)
//   hba2    (host bus adapter)
//     pd    (no type)
//   fac     (failed array controller)
//     hba3  (host bus adapter)
//       pd3
class DeviceFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Widget::GetOperationList()->Clear();
        // The root hands out the first shared pointer to itself here, which a Widget without a
        // parent cannot do: its GetSharedThis is empty.
        root = (new Schema::ModRoot())->GetSharedThis();
        // Parents are published before their children, and the order of these calls is the order
        // of siblings that downward searches report. As hba comes before ld0 under ac, ld1 is
        // found ahead of ld0.
        ac = Add(root, "ac", ATTR_VALUE_TYPE_ARRAY_CONTROLLER);
        hba = Add(ac, "hba", ATTR_VALUE_TYPE_HBA);
        ld1 = Add(hba, "ld1", ATTR_VALUE_TYPE_LOGICAL_DRIVE);
        ld1->SetAttribute(Attribute("ATTR_NAME_TEST_SLOT", "3"));
        ld0 = Add(ac, "ld0", ATTR_VALUE_TYPE_LOGICAL_DRIVE);
        hba2 = Add(root, "hba2", ATTR_VALUE_TYPE_HBA);
        pd = Add(hba2, "pd", "");
        fac = Add(root, "fac", ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER);
        hba3 = Add(fac, "hba3", ATTR_VALUE_TYPE_HBA);
        pd3 = Add(hba3, "pd3", "");
    }
    void TearDown() override { Widget::GetOperationList()->Clear(); }

    // An empty type leaves the attribute out altogether instead of setting it to an empty text.
    // Ids must differ among the children of one parent: an equal device would be merged into the
    // existing child, and the pointer returned here would then not be in the tree.
    static shared_ptr<Widget> Add(const shared_ptr<Device>& parent, const std::string& id,
                                  const std::string& type) {
        shared_ptr<Widget> device = Widget::Make(id);
        if (!type.empty()) {
            device->SetAttribute(Attribute(ATTR_NAME_TYPE, type));
        }
        Core::DevicePublisher::Publish(*parent, device);
        return device;
    }

    shared_ptr<Device> root;
    shared_ptr<Widget> ac, hba, ld1, ld0, hba2, pd, fac, hba3, pd3;
};

TEST_F(DeviceFinderTest, WithoutCriteriaEachDirectionVisitsItsDevicesInOrder) {
    DeviceFinder self(ac);
    EXPECT_EQ(self.FindFirst(DeviceFinder::SEARCH_SELF).get(), ac.get());

    DeviceFinder::DeviceList found;
    self.FindAll(found, DeviceFinder::SEARCH_SELF);
    EXPECT_EQ(Keys(found), (Texts{"W:ac"}));

    found.Clear();
    // Going up begins with the start device and ends with the root: ld1, hba, ac, root.
    DeviceFinder(ld1).FindAll(found, DeviceFinder::SEARCH_UP);
    EXPECT_EQ(Keys(found), (Texts{"W:ld1", "W:hba", "W:ac", root->GetKey()}));

    found.Clear();
    // Going down lists a device before its children and finishes one child's sub-tree before the
    // next child, so ld1 (below hba) precedes ld0.
    DeviceFinder(root).FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{root->GetKey(), "W:ac", "W:hba", "W:ld1", "W:ld0", "W:hba2",
                                  "W:pd", "W:fac", "W:hba3", "W:pd3"}));

    // FindAll appends to what the list holds.
    DeviceFinder::DeviceList kept;
    kept.PushBack(pd);
    DeviceFinder(ld0).FindAll(kept, DeviceFinder::SEARCH_SELF);
    EXPECT_EQ(Keys(kept), (Texts{"W:pd", "W:ld0"}));

    // A deleted start finds nothing.
    ac->MarkDeleted();
    EXPECT_FALSE(DeviceFinder(ac).FindFirst(DeviceFinder::SEARCH_SELF));
}

TEST_F(DeviceFinderTest, AttributeCriteriaCompareTextsAndTheLaterValueOfANameWins) {
    // The value is an AttributeValue so that a row can hold a text or a number; expected is the
    // key of the first match, or "none".
    struct Case {
        const char* name;
        Core::AttributeValue value;
        int32_t direction;
        shared_ptr<Device> start;
        const char* expected;
    };
    const Case cases[] = {
        // Upwards the start device itself is tested first.
        {ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER, DeviceFinder::SEARCH_UP, ac, "W:ac"},
        {ATTR_NAME_TYPE, ATTR_VALUE_TYPE_ARRAY_CONTROLLER, DeviceFinder::SEARCH_UP, ld1, "W:ac"},
        {ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE, DeviceFinder::SEARCH_DOWN, root, "W:ld1"},
        {ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE, DeviceFinder::SEARCH_SELF, ac, "none"},
        // A number matches the text of the same digits.
        {"ATTR_NAME_TEST_SLOT", Core::AttributeValue(3u), DeviceFinder::SEARCH_DOWN, root, "W:ld1"},
        // A missing attribute fails even against an empty value.
        {"ATTR_NAME_TEST_SLOT", "", DeviceFinder::SEARCH_DOWN, root, "none"},
    };
    // Each row needs a finder of its own, because criteria added earlier would still apply.
    for (const Case& c : cases) {
        DeviceFinder finder(c.start);
        finder.AddAttribute(Attribute(c.name, c.value));
        EXPECT_EQ(KeyOf(finder.FindFirst(c.direction)), c.expected)
            << c.name << " = " << c.value.ToString() << " from " << c.start->GetKey();
    }

    // The second type replaces the first. If both were kept, no device could match, as a device
    // has one value per attribute name.
    DeviceFinder finder(root);
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
    finder.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE));
    DeviceFinder::DeviceList found;
    finder.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:ld1", "W:ld0"}));
}

TEST_F(DeviceFinderTest, OperationFilterAndAssociationCriteriaMustAllHold) {
    // The operation joins the shared list after the tree was built, and only ld1 is refreshed
    // afterwards. That is what lets the operation criterion tell ld1 from ld0.
    Widget::GetOperationList()->PushBack(
        shared_ptr<Core::DeviceOperation>(new Probe("OPERATION_TEST_PROBE")));
    ld1->Refresh(); // only ld1 lists the operation
    shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    // A device must be added before the association is handed over, since an empty association is
    // refused.
    link->AddDevice(pd);
    ASSERT_TRUE(ld0->AddAssociation(link));
    link = shared_ptr<Core::DeviceAssociation>(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    link->AddDevice(pd);
    ASSERT_TRUE(ld1->AddAssociation(link));

    DeviceFinder::DeviceList found;
    DeviceFinder typed(root);
    typed.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE));
    typed.AddAssociation(ASSOCIATION_DATA_DRIVE);
    typed.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:ld1", "W:ld0"}));

    // Added to the type and association criteria already there, this narrows the two drives to
    // ld1.
    typed.AddOperation("OPERATION_TEST_PROBE");
    found.Clear();
    typed.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:ld1"}));

    int allowed = 0;
    typed.AddFilter(shared_ptr<Core::Filter>(new CoreTest::ScriptedFilter("", "", &allowed)));
    EXPECT_EQ(KeyOf(typed.FindFirst(DeviceFinder::SEARCH_DOWN)), "W:ld1");
    // The search passes root, ac and hba before it reaches ld1, yet the count is 1: the filter is
    // not asked about devices that fail the other criteria.
    EXPECT_EQ(allowed, 1);

    int refused = 0;
    // The allowing filter stays in place; one refusal among the filters is enough to reject ld1.
    typed.AddFilter(shared_ptr<Core::Filter>(new CoreTest::ScriptedFilter(
        ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED, "", &refused)));
    EXPECT_FALSE(typed.FindFirst(DeviceFinder::SEARCH_DOWN));

    typed.AddAssociation(ASSOCIATION_PORT_DEVICE);
    EXPECT_FALSE(typed.FindFirst(DeviceFinder::SEARCH_DOWN));
}

TEST_F(DeviceFinderTest, DeletedDevicesStopThePlainFinderOnly) {
    // Only hba is marked. ld1 below it is still present, but the plain finder does not descend
    // past a deleted device and so misses it.
    hba->MarkDeleted();
    Core::AttributeValue logicalDrive(ATTR_VALUE_TYPE_LOGICAL_DRIVE);

    DeviceFinder plain(root);
    plain.AddAttribute(Attribute(ATTR_NAME_TYPE, logicalDrive));
    DeviceFinder::DeviceList found;
    plain.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:ld0"}));
    EXPECT_EQ(KeyOf(plain.FindFirst(DeviceFinder::SEARCH_DOWN)), "W:ld0");

    // This finder passes through deleted devices and also returns them, as the adapter search
    // below shows with hba.
    DeletedDeviceFinder deleted(root);
    deleted.AddAttribute(Attribute(ATTR_NAME_TYPE, logicalDrive));
    found.Clear();
    deleted.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:ld1", "W:ld0"}));

    DeletedDeviceFinder adapters(root);
    adapters.AddAttribute(Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
    found.Clear();
    adapters.FindAll(found, DeviceFinder::SEARCH_DOWN);
    EXPECT_EQ(Keys(found), (Texts{"W:hba", "W:hba2", "W:hba3"}));

    // Upwards the deleted adapter blocks the way to the controller.
    EXPECT_FALSE(FindOwningArrayController(ld1));
    EXPECT_FALSE(FindOwningController(ld1));
    EXPECT_EQ(KeyOf(FindOwningArrayController(ld0)), "W:ac");
}

TEST_F(DeviceFinderTest, OwningControllerSearchesPreferAWorkingArrayController) {
    struct Case {
        shared_ptr<Device> start;
        const char* arrayController;
        const char* controller;
    };
    // The second lookup ranks a working array controller first, then an adapter, then a failed
    // array controller. From pd3 the way up is hba3, then fac: the adapter wins, while the array
    // controller lookup, which ignores adapters, falls back to fac.
    const Case cases[] = {
        {ac, "W:ac", "W:ac"},     // a controller owns itself
        {ld1, "W:ac", "W:ac"},    // above a nearer adapter
        {pd, "none", "W:hba2"},   // only an adapter
        {pd3, "W:fac", "W:hba3"}, // a failed controller only as the last resort
        {fac, "W:fac", "W:fac"},  {root, "none", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyOf(FindOwningArrayController(c.start)), c.arrayController)
            << c.start->GetKey();
        EXPECT_EQ(KeyOf(FindOwningController(c.start)), c.controller) << c.start->GetKey();
    }
    // An empty start gives an empty result.
    EXPECT_FALSE(FindOwningController(shared_ptr<Device>()));
}

TEST_F(DeviceFinderTest, DeviceQueriesCollectTheStartAndEverythingBelow) {
    Common::list<shared_ptr<Device>> drives = FindLogicalDrives(root);
    EXPECT_EQ(Keys(drives), (Texts{"W:ld1", "W:ld0"}));
    drives = FindLogicalDrives(ld0);
    EXPECT_EQ(Keys(drives), (Texts{"W:ld0"}));

    Common::list<shared_ptr<Device>> adapters =
        FindDevices(root, Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
    EXPECT_EQ(Keys(adapters), (Texts{"W:hba", "W:hba2", "W:hba3"}));

    // The query respects deletion as the plain finder does: hba3 itself is present, but it drops
    // out with its deleted parent.
    fac->MarkDeleted();
    adapters = FindDevices(root, Attribute(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_HBA));
    EXPECT_EQ(Keys(adapters), (Texts{"W:hba", "W:hba2"}));
}

} // namespace
