/*
 * Exercises the root device: the single root that factories share, the numbering of keys, cloning,
 * lifetime through shared handles, and the running of registered operations. RootReadCreator lets
 * the registration code make RootRead operations, and each visit of one appends the root's key to
 * a static list that the tests then count. The fixture empties the registration tables and the
 * root class's operation list around each test, because both outlive a single root.
 */
#include "core/devices/mod_root.h"

#include "core/constants/names.h"
#include "core/devices/device_factory.h"
#include "core/operations/device_operation_creator.h"
#include "core/devices/device_publisher.h"
#include "core/operations/operation_registration.h"
#include "core/operations/operation_registration_testing.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/conversions.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::OperationReturn;
using CoreTest::Widget;
typedef std::vector<std::string> Texts;

// An operation of the root that counts its visits.
class RootRead : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    explicit RootRead(const std::string& operationName, int32_t operationKind)
        : Core::DeviceOperation(7), name(operationName), kind(operationKind) {}
    using Core::DeviceOperation::visit;
    std::string GetName() const override { return name; }
    int32_t GetKind() const override { return kind; }
    // The using-declaration above keeps the base's visit overloads visible, which this override
    // would otherwise hide.
    OperationReturn visit(Schema::ModRoot& root) override {
        visited.push_back(root.GetKey());
        return OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    // Static because the registration code creates the instances itself and the tests hold no
    // handle to them. The list records visits of all instances together, so SetUp clears it.
    static std::vector<std::string> visited;

private:
    std::string name;
    int32_t kind;
};
std::vector<std::string> RootRead::visited;

class RootReadCreator : public DeviceOperationCreatorBase {
public:
    RootReadCreator(const std::string& operationName, int32_t operationKind)
        : name(operationName), kind(operationKind) {}
    shared_ptr<Core::DeviceOperation> Create() override {
        return shared_ptr<Core::DeviceOperation>(new RootRead(name, kind));
    }
    std::string name;
    int32_t kind;
};

// A root that counts its destructions.
class CountedRoot : public Schema::ModRoot {
public:
    ~CountedRoot() override { ++destroyed; }
    static int destroyed;
};
int CountedRoot::destroyed = 0;

// Skips the three characters of the "MR:" prefix and parses the rest as a decimal number, so
// "MR:12" gives 12. A key shorter than three characters would make substr throw.
unsigned int KeyNumber(const std::string& key) {
    unsigned int number = 0;
    Common::ParseDecimalUInt32(key.substr(3), number);
    return number;
}

class ModRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetOperationRegistrationForTesting();
        // The list belongs to the class, not to one root, so an operation left here would also run
        // on the roots of later tests.
        Schema::ModRoot::GetOperationList()->Clear();
        RootRead::visited.clear();
    }
    void TearDown() override {
        ResetOperationRegistrationForTesting();
        Schema::ModRoot::GetOperationList()->Clear();
    }
};

TEST_F(ModRootTest, TheFactoryMakesOneRootWithTheLibraryVersion) {
    Core::DeviceFactory factory;
    shared_ptr<Device> root = factory.GetRootDevice();
    ASSERT_TRUE(root);
    std::string key = root->GetKey();
    EXPECT_EQ(key.compare(0, 3, "MR:"), 0);
    EXPECT_EQ(root->GetAttributeText(ATTR_NAME_UNIQUE_ID), key);
    EXPECT_EQ(root->GetAttributeText(ATTR_NAME_TYPE), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(root->GetAttributeText(ATTR_NAME_VASKMOD_VERSION), "2.70.8.0 2016-11-08");
    EXPECT_EQ(root->ToString(), key);

    // Later requests, from any factory, give the same root without another
    // refresh.
    Schema::ModRoot::GetOperationList()->PushBack(shared_ptr<Core::DeviceOperation>(
        new RootRead("OPERATION_TEST_ROOT_READ", Core::DeviceOperation::KIND_READ)));
    // A second refresh would run the operation just added and leave a key in visited, so the empty
    // list below shows that none took place.
    Core::DeviceFactory another;
    EXPECT_EQ(another.GetRootDevice().get(), root.get());
    EXPECT_TRUE(RootRead::visited.empty());
    // Equal pointers would not be enough here: two separate cells over one object would each
    // destroy it when their own count ran out.
    EXPECT_TRUE(root->GetSharedThis().SharesCellWith(root));
}

TEST_F(ModRootTest, EachNewRootTakesTheNextKeyAndClonesAreTheSameDevice) {
    shared_ptr<Device> first = (new Schema::ModRoot())->GetSharedThis();
    shared_ptr<Device> second = (new Schema::ModRoot())->GetSharedThis();
    // Only the difference is checked, since earlier roots of the process have already used up
    // numbers: after MR:7 must come MR:8.
    EXPECT_EQ(KeyNumber(second->GetKey()), KeyNumber(first->GetKey()) + 1);
    EXPECT_FALSE(first->IsSameDevice(second));
    EXPECT_FALSE(first->IsSameDevice(Widget::Make("x")));

    shared_ptr<Widget> child = Widget::Make("child");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*first, child));
    shared_ptr<Device> clone = first->Clone();
    EXPECT_TRUE(first->IsSameDevice(clone));
    EXPECT_TRUE(clone->IsSameDevice(first));
    EXPECT_EQ(clone->GetKey(), first->GetKey());
    EXPECT_EQ(clone->GetAttributeText(ATTR_NAME_VASKMOD_VERSION), "2.70.8.0 2016-11-08");
    // The clone carries the key and attributes of the original but not the child published under
    // it.
    EXPECT_EQ(clone->ChildrenBegin(), clone->ChildrenEnd());
    EXPECT_TRUE(clone->GetSharedThis().SharesCellWith(clone));
}

TEST_F(ModRootTest, TheRootLivesWhileAnyShareOfItsOwnCellLives) {
    CountedRoot::destroyed = 0;
    CountedRoot* made = new CountedRoot();
    shared_ptr<Device> holder = made->GetSharedThis();
    // The raw pointer holds no share, so the first handle taken from the new root counts as one.
    EXPECT_EQ(holder.use_count(), 1);
    {
        shared_ptr<Device> copy = made->GetSharedThis();
        EXPECT_EQ(holder.use_count(), 2);
    }
    // A child reaches its root through the same cell.
    shared_ptr<Widget> child = Widget::Make("child");
    ASSERT_TRUE(Core::DevicePublisher::Publish(*holder, child));
    shared_ptr<Device> viaChild = child->GetParent();
    EXPECT_TRUE(viaChild.SharesCellWith(holder));
    // This share must go first, or clearing holder below would leave the root alive and the count
    // at 0.
    viaChild = shared_ptr<Device>();
    EXPECT_EQ(CountedRoot::destroyed, 0);

    holder = shared_ptr<Device>();
    EXPECT_EQ(CountedRoot::destroyed, 1);
    // The child outlives its root here and must report no parent rather than reach for the
    // destroyed one.
    EXPECT_FALSE(child->HasParent());

    // A root never handed out is destroyed with its cell.
    delete new CountedRoot();
    EXPECT_EQ(CountedRoot::destroyed, 2);
}

TEST_F(ModRootTest, ReenumeratingTheRootRunsItsEnabledOperations) {
    EXPECT_EQ(Schema::ModRoot::GetOperationList()->Begin(),
              Schema::ModRoot::GetOperationList()->End());
    // The type is registered before its creators, because a creator registered for an unknown type
    // adds no instance to any list.
    RegisterDeviceType(ATTR_VALUE_TYPE_MOD_ROOT, Schema::ModRoot::GetOperationList());
    RegisterOperationCreator(
        ATTR_VALUE_TYPE_MOD_ROOT,
        shared_ptr<DeviceOperationCreatorBase>(new RootReadCreator(
            "OPERATION_TEST_ROOT_DISCOVER", Core::DeviceOperation::KIND_DISCOVER)),
        true);
    RegisterOperationCreator(ATTR_VALUE_TYPE_MOD_ROOT,
                             shared_ptr<DeviceOperationCreatorBase>(new RootReadCreator(
                                 "OPERATION_TEST_ROOT_READ", Core::DeviceOperation::KIND_READ)),
                             true);
    RegisterOperationCreator(ATTR_VALUE_TYPE_MOD_ROOT,
                             shared_ptr<DeviceOperationCreatorBase>(new RootReadCreator(
                                 "OPERATION_TEST_ROOT_OFF", Core::DeviceOperation::KIND_READ)),
                             false);

    shared_ptr<Device> root = (new Schema::ModRoot())->GetSharedThis();
    Device::ReenumeratePredicate full;
    Common::list<OperationReturn> results = root->Reenumerate(full);

    // Two of the three registered operations are enabled and each visits the root once, so the
    // same key appears twice.
    EXPECT_EQ(RootRead::visited, (Texts{root->GetKey(), root->GetKey()}));
    EXPECT_EQ(results.Size(), 3u);
    EXPECT_TRUE(root->HasOperation("OPERATION_TEST_ROOT_DISCOVER"));
    EXPECT_FALSE(root->HasOperation("OPERATION_TEST_ROOT_OFF"));

    // Allowed later, it runs at the next re-enumeration.
    AllowOperation(ATTR_VALUE_TYPE_MOD_ROOT, "OPERATION_TEST_ROOT_OFF");
    // Cleared so that the count covers the second run alone: the two operations enabled from the
    // start and the one just allowed make 3.
    RootRead::visited.clear();
    root->Reenumerate(full);
    EXPECT_EQ(RootRead::visited.size(), 3u);
    EXPECT_TRUE(root->HasOperation("OPERATION_TEST_ROOT_OFF"));
}

} // namespace
