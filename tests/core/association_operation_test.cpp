/*
 * Tests how devices are linked by named associations, first by calling the association operation
 * directly and then through re-enumeration. The fixture publishes five widgets below a ModRoot and
 * splits the physical drives over two branches, so a search of one sub-tree gives a different
 * result from a search of the whole tree. A predicate with a set of keys decides which candidates
 * are linked, and the tests read the links back as unique ids. The widgets' operation list is
 * static and shared, so the fixture empties it before and after each test.
 */
#include "core/operations/association_operation.h"

#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::DeviceAssociationOperation;
using Core::OperationReturn;
using CoreTest::Attribute;
using CoreTest::Discoverer;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;
typedef DeviceAssociationOperation::AssociationPredicate Predicate;

// Accepts the candidates whose keys it names.
class AcceptKeys : public Predicate {
public:
    // The keys carry the "W:" prefix: the widget made from the id "p1" is accepted as "W:p1".
    AcceptKeys(const std::string& name, int32_t flags, std::set<std::string> keys)
        : Predicate(name, flags), accepted(keys) {}
    // The source device is ignored, so the answer depends on the candidate alone; an empty set
    // accepts nothing.
    bool Test(shared_ptr<Device>, shared_ptr<Device> candidate) override {
        return accepted.count(candidate->GetKey()) != 0;
    }
    // Public because the re-enumeration test fills it after construction.
    std::set<std::string> accepted;
};

// Links every logical drive to the physical drives its predicate accepts,
// both ways, searching the whole tree.
class LinkDrives : public DeviceAssociationOperation, public CoreTest::VisitorWidget {
public:
    // The key set starts empty, so this operation links nothing until a test fills
    // predicate.accepted. The flags value 3 asks for both directions.
    LinkDrives()
        : DeviceAssociationOperation(ATTR_VALUE_TYPE_PHYSICAL_DRIVE),
          predicate(ASSOCIATION_DATA_DRIVE, 3, {}) {}
    using DeviceAssociationOperation::visit;
    std::string GetName() const override { return "OPERATION_TEST_LINK_DRIVES"; }
    // Only logical drives act as sources. The result is success even if no candidate was linked,
    // because the count from Associate is not looked at.
    OperationReturn visit(Widget& device) override {
        if (device.AttributeEquals(ATTR_NAME_TYPE, ATTR_VALUE_TYPE_LOGICAL_DRIVE)) {
            // The empty pointer as search root means the whole tree. With left as the root, p2
            // below right would not be linked to ld.
            Associate(device.GetSharedThis(), predicate, shared_ptr<Device>());
        }
        return OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    AcceptKeys predicate;
};

// The unique ids of the devices in the device's association of that name.
Texts Linked(Device& device, const std::string& name) {
    // The list stays empty when the association does not exist, so an empty result does not tell a
    // missing association from one without devices.
    Texts ids;
    shared_ptr<Core::DeviceAssociation> association = device.GetAssociation(name);
    if (association) {
        for (auto it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
            ids.push_back((*it)->GetAttributeText(ATTR_NAME_UNIQUE_ID));
        }
    }
    return ids;
}

// Counts associations, not the devices in them: ld linked to three drives under one name gives 1.
int AssociationCount(Device& device) {
    int count = 0;
    for (auto it = device.AssociationsBegin(); it != device.AssociationsEnd(); ++it) {
        ++count;
    }
    return count;
}

// root (ModRoot)
//   left
//     ld   (logical drive)
//     p1   (physical drive)
//   right
//     p2   (physical drive)
class AssociationOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Widget::GetOperationList()->Clear();
        root = (new Schema::ModRoot())->GetSharedThis();
        // With an empty type, Add leaves the type attribute unset, so left and right match neither
        // drive type.
        left = Add(root, "left", "");
        right = Add(root, "right", "");
        ld = Add(left, "ld", ATTR_VALUE_TYPE_LOGICAL_DRIVE);
        p1 = Add(left, "p1", ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
        p2 = Add(right, "p2", ATTR_VALUE_TYPE_PHYSICAL_DRIVE);
    }
    void TearDown() override { Widget::GetOperationList()->Clear(); }

    static shared_ptr<Widget> Add(const shared_ptr<Device>& parent, const std::string& id,
                                  const std::string& type) {
        shared_ptr<Widget> device = Widget::Make(id);
        if (!type.empty()) {
            device->SetAttribute(Attribute(ATTR_NAME_TYPE, type));
        }
        // Published last, so the device already has its type when it enters the tree.
        Core::DevicePublisher::Publish(*parent, device);
        return device;
    }

    shared_ptr<Device> root;
    shared_ptr<Widget> left, right, ld, p1, p2;
};

// Each accepted candidate counts once per direction asked for. Only W:p1 is accepted, so flags 0
// give 0, one direction gives 1 and flags 3 give 2.
TEST_F(AssociationOperationTest, FlagsChooseTheDirectionsAndRepeatsAddNothingTwice) {
    LinkDrives operation;
    struct Case {
        int32_t flags;
        uint32_t count;
        Texts fromSource;
        Texts fromCandidate;
    };
    const Case cases[] = {
        {0, 0, {}, {}},
        {Predicate::associateSourceToTarget, 1, {"W:p1"}, {}},
        {Predicate::associateTargetToSource, 1, {}, {"W:ld"}},
        {3, 2, {"W:p1"}, {"W:ld"}},
    };
    for (const Case& c : cases) {
        // Both ends are cleared, since a link left on either side by the previous case would show
        // up in this case's lists.
        ld->RemoveAssociations(false);
        p1->RemoveAssociations(false);
        AcceptKeys predicate(ASSOCIATION_DATA_DRIVE, c.flags, {"W:p1"});
        // Twice: the count says what was asked, the sets hold each link once.
        EXPECT_EQ(operation.Associate(ld, predicate, left), c.count) << c.flags;
        EXPECT_EQ(operation.Associate(ld, predicate, left), c.count) << c.flags;
        EXPECT_EQ(Linked(*ld, ASSOCIATION_DATA_DRIVE), c.fromSource) << c.flags;
        EXPECT_EQ(Linked(*p1, ASSOCIATION_DATA_DRIVE), c.fromCandidate) << c.flags;
        // At most one, not exactly one: the cases without a source-to-target link expect no linked
        // device on ld.
        EXPECT_LE(AssociationCount(*ld), 1);
    }
}

TEST_F(AssociationOperationTest, WithoutASearchRootTheWholeTreeIsSearched) {
    LinkDrives operation;
    AcceptKeys drives(ASSOCIATION_DATA_DRIVE, Predicate::associateSourceToTarget, {"W:p1", "W:p2"});
    // Both keys are accepted, but only p1 lies below left, so one link is made.
    EXPECT_EQ(operation.Associate(ld, drives, left), 1u);
    ld->RemoveAssociations(false);
    EXPECT_EQ(operation.Associate(ld, drives, shared_ptr<Device>()), 2u);
    EXPECT_EQ(Linked(*ld, ASSOCIATION_DATA_DRIVE), (Texts{"W:p1", "W:p2"}));

    // Several predicates share one search root; their counts add up.
    ld->RemoveAssociations(false);
    AcceptKeys spares(ASSOCIATION_SPARE_DRIVE, 3, {"W:p2"});
    DeviceAssociationOperation::PredicateList predicates;
    // The list takes the addresses of local predicates, which must stay alive until AssociateFound
    // returns.
    predicates.PushBack(&drives);
    predicates.PushBack(&spares);
    // drives links ld one way to p1 and p2, which counts 2; spares links ld and p2 both ways,
    // which counts 2 more.
    EXPECT_EQ(operation.AssociateFound(ld, predicates, shared_ptr<Device>()), 4u);
    EXPECT_EQ(Linked(*ld, ASSOCIATION_SPARE_DRIVE), (Texts{"W:p2"}));
    EXPECT_EQ(Linked(*p2, ASSOCIATION_SPARE_DRIVE), (Texts{"W:ld"}));

    // Another type, named explicitly.
    ld->RemoveAssociations(false);
    AcceptKeys controllers(ASSOCIATION_PORT_DEVICE, Predicate::associateSourceToTarget, {"W:ld"});
    // The type argument takes the place of the physical drive type given in the constructor, so
    // the logical drive ld can be a candidate for p1.
    EXPECT_EQ(operation.AssociateMatching(p1, controllers, ATTR_VALUE_TYPE_LOGICAL_DRIVE,
                                          shared_ptr<Device>()),
              1u);
    EXPECT_EQ(Linked(*p1, ASSOCIATION_PORT_DEVICE), (Texts{"W:ld"}));
}

TEST_F(AssociationOperationTest, ReenumerationRebuildsLinksAndDropsThoseOfLostDevices) {
    shared_ptr<Discoverer> discover(new Discoverer());
    // ld and p1 are already below left; W:p3 has no widget in the fixture and comes into the tree
    // through discovery.
    discover->children["W:left"] = {"W:ld", "W:p1", "W:p3"};
    discover->types = {{"W:ld", ATTR_VALUE_TYPE_LOGICAL_DRIVE},
                       {"W:p1", ATTR_VALUE_TYPE_PHYSICAL_DRIVE},
                       {"W:p3", ATTR_VALUE_TYPE_PHYSICAL_DRIVE}};
    shared_ptr<LinkDrives> link(new LinkDrives());
    // W:p2 is named although it lies outside left, to show that links reach beyond the
    // re-enumerated sub-tree.
    link->predicate.accepted = {"W:p1", "W:p2", "W:p3"};
    Widget::GetOperationList()->PushBack(discover);
    Widget::GetOperationList()->PushBack(link);

    Device::ReenumeratePredicate full;
    left->Reenumerate(full);
    left->Reenumerate(full);
    // The test has no pointer to the discovered device, so it looks it up by key. The pointer then
    // keeps the device alive for the checks made after the tree has dropped it.
    shared_ptr<Device> p3;
    for (auto it = left->ChildrenBegin(); it != left->ChildrenEnd(); ++it) {
        if ((*it)->GetKey() == "W:p3") {
            p3 = *it;
        }
    }
    ASSERT_TRUE(p3);
    // Both ways, each link once although the operation ran twice; the
    // candidates in tree order.
    EXPECT_EQ(Linked(*ld, ASSOCIATION_DATA_DRIVE), (Texts{"W:p1", "W:p3", "W:p2"}));
    EXPECT_EQ(Linked(*p1, ASSOCIATION_DATA_DRIVE), (Texts{"W:ld"}));
    EXPECT_EQ(Linked(*p3, ASSOCIATION_DATA_DRIVE), (Texts{"W:ld"}));
    EXPECT_EQ(AssociationCount(*ld), 1);

    // W:p3 is no longer reported, so the next run must mark it as not present and remove its links
    // at both ends: its own association and its entry in ld's list.
    discover->children["W:left"] = {"W:ld", "W:p1"};
    left->Reenumerate(full);

    EXPECT_FALSE(p3->IsPresent());
    EXPECT_EQ(AssociationCount(*p3), 0);
    EXPECT_EQ(Linked(*ld, ASSOCIATION_DATA_DRIVE), (Texts{"W:p1", "W:p2"}));
    // p2 lies outside the re-enumerated sub-tree: it keeps its link to ld.
    EXPECT_EQ(Linked(*p2, ASSOCIATION_DATA_DRIVE), (Texts{"W:ld"}));
}

} // namespace
