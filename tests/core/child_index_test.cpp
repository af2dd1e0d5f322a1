// The composite's index of its children: publishing a key-identified device
// finds the same child the full search finds, and the parent and shared-self
// lookups stay right however the child list changes.
#include "core/devices/device_composite.h"
#include "core/devices/device_publisher.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using CoreTest::Attribute;
using CoreTest::ChildKeys;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

// A key-identified class: the same device as another Keyed of the same id.
// Its UpdateFrom may rename it (the key follows), and it may put a child at
// the front of its list itself, as classes that order their children do.
class Keyed : public Common::CloneableInherit<Core::DeviceComposite, shared_ptr<Device>, Keyed> {
public:
    explicit Keyed(const std::string& keyedId) : id(keyedId) {}
    static shared_ptr<Keyed> Make(const std::string& id) { return shared_ptr<Keyed>(new Keyed(id)); }

    bool IsSameDevice(shared_ptr<Device> other) override {
        Keyed* keyed = dynamic_cast<Keyed*>(other.get());
        return keyed != nullptr && keyed->id == id;
    }
    void UpdateFrom(shared_ptr<Device> device) override {
        if (Keyed* keyed = dynamic_cast<Keyed*>(device.get())) {
            if (!keyed->renameTo.empty()) {
                id = keyed->renameTo;
            }
        }
    }
    std::string GetKey() const override { return "K:" + id; }
    bool IsIdentifiedByKey() const override { return true; }
    void AcceptOperation(Core::OperationReturn& result, Core::VisitorDevice&) override {
        result = Core::OperationReturn(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE);
    }

    // Links the child first, past DeviceComposite::AddChild.
    void PutFirst(const shared_ptr<Device>& child) { children_.Insert(children_.Begin(), child); }
    bool AddChild(shared_ptr<Device> device) override {
        if (!addsFirst) {
            return Core::DeviceComposite::AddChild(device);
        }
        PutFirst(device);
        return true;
    }

    std::string id;
    std::string renameTo;
    bool addsFirst = false;
};

shared_ptr<Keyed> WithSerial(const std::string& id, const std::string& serial) {
    shared_ptr<Keyed> device = Keyed::Make(id);
    device->SetAttribute(Attribute(ATTR_NAME_SERIAL_NUMBER, serial));
    return device;
}

// Every child's GetSharedThis shares its own element of the parent's list.
void ExpectSharedSelvesRight(Device& parent) {
    for (auto it = parent.ChildrenBegin(); it != parent.ChildrenEnd(); ++it) {
        shared_ptr<Device> self = (*it)->GetSharedThis();
        EXPECT_EQ(self.get(), it->get()) << (*it)->GetKey();
        EXPECT_TRUE(self.SharesCellWith(*it)) << (*it)->GetKey();
    }
}

TEST(ChildIndexTest, PublishingMergesIntoTheEqualChildAmongManyAndAppendsTheRest) {
    shared_ptr<Widget> root = Widget::Make("root");
    std::vector<shared_ptr<Keyed>> held;
    for (int i = 0; i < 50; ++i) {
        held.push_back(WithSerial(std::to_string(i), "old"));
        EXPECT_TRUE(Core::DevicePublisher::Publish(*root, held.back()));
        // Devices of another class (no key lookup) in between.
        EXPECT_TRUE(Core::DevicePublisher::Publish(*root, Widget::Make(std::to_string(i))));
    }

    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, WithSerial("37", "new")));
    EXPECT_EQ(held[37]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "new");
    EXPECT_EQ(held[36]->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "old");
    EXPECT_TRUE(root->HasChild(Keyed::Make("37")));
    EXPECT_FALSE(root->HasChild(Keyed::Make("50")));

    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, WithSerial("50", "added")));
    Texts keys = ChildKeys(*root);
    ASSERT_EQ(keys.size(), 101u);
    EXPECT_EQ(keys.back(), "K:50");
    EXPECT_EQ(held[37]->GetParent().get(), nullptr); // a Widget root has no owner
    ExpectSharedSelvesRight(*root);
}

TEST(ChildIndexTest, OfTwoChildrenOfOneKeyTheFirstInTheListTakesTheMerge) {
    shared_ptr<Keyed> root = Keyed::Make("root");
    shared_ptr<Keyed> later = WithSerial("twin", "later");
    shared_ptr<Keyed> first = WithSerial("twin", "first");
    ASSERT_TRUE(root->AddChild(later));
    // The index is made, then a class puts the other twin first itself.
    EXPECT_TRUE(root->HasChild(Keyed::Make("twin")));
    root->PutFirst(first);

    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, WithSerial("twin", "merged")));
    EXPECT_EQ(first->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "merged");
    EXPECT_EQ(later->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "later");
}

TEST(ChildIndexTest, LookupsFollowRemovalsReadditionsAndChildrenLinkedByTheClass) {
    shared_ptr<Keyed> root = Keyed::Make("root");
    std::vector<shared_ptr<Keyed>> held;
    for (const char* id : {"a", "b", "c", "d"}) {
        held.push_back(Keyed::Make(id));
        Core::DevicePublisher::Publish(*root, held.back());
    }
    ExpectSharedSelvesRight(*root);

    root->RemoveDevice(held[1]);
    EXPECT_EQ(held[1]->GetSharedThis().get(), nullptr);
    EXPECT_FALSE(root->HasChild(Keyed::Make("b")));
    ExpectSharedSelvesRight(*root);

    // Published again: a new element, found by key and by address.
    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, held[1]));
    EXPECT_EQ(ChildKeys(*root), (Texts{"K:a", "K:c", "K:d", "K:b"}));
    ExpectSharedSelvesRight(*root);

    // Linked by the class itself, first: still found.
    shared_ptr<Keyed> front = WithSerial("front", "old");
    root->addsFirst = true;
    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, front));
    root->addsFirst = false;
    EXPECT_EQ(ChildKeys(*root).front(), "K:front");
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, WithSerial("front", "new")));
    EXPECT_EQ(front->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "new");
    EXPECT_EQ(ChildKeys(*root).size(), 5u);
    ExpectSharedSelvesRight(*root);

    root->RemoveAllChildren();
    EXPECT_TRUE(ChildKeys(*root).empty());
    for (const shared_ptr<Keyed>& device : held) {
        EXPECT_EQ(device->GetSharedThis().get(), nullptr);
        EXPECT_FALSE(device->IsPresent());
    }
}

TEST(ChildIndexTest, AChildRenamedByAMergeIsFoundByItsNewKey) {
    shared_ptr<Keyed> root = Keyed::Make("root");
    shared_ptr<Keyed> child = Keyed::Make("old-name");
    Core::DevicePublisher::Publish(*root, child);
    Core::DevicePublisher::Publish(*root, Keyed::Make("other"));

    shared_ptr<Keyed> renaming = Keyed::Make("old-name");
    renaming->renameTo = "new-name";
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, renaming));
    EXPECT_EQ(child->GetKey(), "K:new-name");

    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, WithSerial("new-name", "S")));
    EXPECT_EQ(child->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "S");
    EXPECT_TRUE(Core::DevicePublisher::Publish(*root, Keyed::Make("old-name")));
    EXPECT_EQ(ChildKeys(*root), (Texts{"K:new-name", "K:other", "K:old-name"}));
}

TEST(ChildIndexTest, ACloneTreeIndexesItsOwnChildren) {
    shared_ptr<Keyed> root = Keyed::Make("root");
    for (const char* id : {"a", "b", "c"}) {
        Core::DevicePublisher::Publish(*root, WithSerial(id, "old"));
    }
    shared_ptr<Device> copy = root->CloneTree();
    EXPECT_FALSE(Core::DevicePublisher::Publish(*copy, WithSerial("b", "copy")));
    ExpectSharedSelvesRight(*copy);
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        EXPECT_EQ((*it)->GetAttributeText(ATTR_NAME_SERIAL_NUMBER), "old");
    }
}

} // namespace
