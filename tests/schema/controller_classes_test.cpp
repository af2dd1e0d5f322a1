/*
 * These tests build controller devices in memory, publish them under a root or under one another,
 * and compare the keys, attributes and flags that result. A device's key combines a class prefix
 * with identifying data, and publishing uses it to decide whether an arrival is new or a
 * rediscovery of a device already held. A rediscovery updates the held object instead of adding a
 * child. RAID flags come from hand-made identify replies or feature pages, with their fields
 * placed at fixed byte offsets. Operations reach a device through Perform, which succeeds when the
 * operation has a visit overload for that device's class.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "schema/array_controller.h"
#include "schema/external_array_controller.h"
#include "schema/failed_array_controller.h"
#include "schema/host_bus_adapter.h"
#include "schema_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using SchemaTests::FeaturePages;
using SchemaTests::Identify;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

const char NODE[] = "node";

shared_ptr<Device> NewRoot() {
    return (new Schema::ModRoot())->GetSharedThis();
}

// The two numbers are the logical and physical drive limits, in that order. The identity becomes
// the part of the key after "AC:", so two calls with the same text give two objects that count as
// one device.
shared_ptr<Device> NewController(const std::string& identity) {
    return shared_ptr<Device>(new Schema::ArrayController(NODE, 32, 128, identity));
}

// A cast to a reference throws std::bad_cast when the device is of another class, so a wrong
// device fails the test at once. The reference does not own anything: the shared pointer passed
// in, or the device's parent, must outlive it.
Schema::ArrayController& AsController(const shared_ptr<Device>& device) {
    return dynamic_cast<Schema::ArrayController&>(*device);
}

// Keys are returned in child order, so a comparison against a vector checks the position as well
// as the presence of each child.
std::vector<std::string> ChildKeys(const shared_ptr<Device>& device) {
    std::vector<std::string> keys;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        keys.push_back((*it)->ToString());
    }
    return keys;
}

// An operation that serves array controllers only.
class ControllerOnlyOperation : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    ControllerOnlyOperation() : Core::DeviceOperation(7) {}
    std::string GetName() const override { return "OPERATION_TEST_CONTROLLER_ONLY"; }
    int32_t GetKind() const override { return KIND_READ; }
    using Core::DeviceOperation::visit;
    // Declaring this overload would hide the visit functions inherited from DeviceOperation, which
    // is why the class also has the using declaration. It records the identity of the controller
    // it was given, so a test can tell which device was reached.
    Core::OperationReturn visit(Schema::ArrayController& controller) override {
        visited = controller.GetIdentity();
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    // Stays empty until visit runs, so an empty text after Perform means that dispatch never got
    // to the controller overload.
    std::string visited;
};

TEST(ControllerClasses, KeysAndIdentityOfTheControllerKinds) {
    shared_ptr<Device> controller = NewController("12345");
    shared_ptr<Device> failed(new Schema::FailedArrayController("12345"));
    EXPECT_EQ("AC:12345", controller->ToString());
    EXPECT_EQ("FAC:12345", failed->ToString());
    EXPECT_EQ(ATTR_VALUE_TYPE_ARRAY_CONTROLLER, controller->GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ(ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER, failed->GetAttributeText(ATTR_NAME_TYPE));
    // Equal identities are not enough: "12345" is the same text in both, but the classes and so
    // the prefixes differ. The comparison has to give the same answer from either side.
    EXPECT_FALSE(controller->IsSameDevice(failed));
    EXPECT_FALSE(failed->IsSameDevice(controller));
    EXPECT_TRUE(controller->IsSameDevice(NewController("12345")));
    // "123456" begins with the other identity, so a match on a common prefix would wrongly pass
    // here.
    EXPECT_FALSE(controller->IsSameDevice(NewController("123456")));
    EXPECT_TRUE(failed->IsSameDevice(shared_ptr<Device>(new Schema::FailedArrayController("12345"))));

    // An external controller takes its owner's key; the same node is the
    // same device whatever its other fields.
    shared_ptr<Device> root = NewRoot();
    // The controller is published before the external one is attached to it, because the external
    // key starts with the key of its owner.
    Core::DevicePublisher::Publish(*root, controller);
    // The second argument is what the device number attribute later returns. The third is the part
    // that tells one node from another in the comparisons below.
    std::string node = SchemaTests::NodeWithDeviceNumber("PCI\\X", "5", "CISS:0000000000000005");
    shared_ptr<Device> external(new Schema::ExternalArrayController(node));
    EXPECT_EQ(",EAC:5", external->ToString()); // detached: no owner part
    EXPECT_EQ("5", external->GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
    Core::DevicePublisher::Publish(*controller, external);
    EXPECT_EQ("AC:12345,EAC:5", external->ToString());
    EXPECT_EQ("AC:12345,EAC:5", external->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    // The device number changes from 5 to 9 while the last part stays, and the two still count as
    // the same device.
    std::string sameNode = SchemaTests::NodeWithDeviceNumber("PCI\\X", "9", "CISS:0000000000000005");
    EXPECT_TRUE(external->IsSameDevice(shared_ptr<Device>(new Schema::ExternalArrayController(sameNode))));
    // The reverse case: the device number is 5 again, but the last part ends in 6, so this is
    // another device even though its own key part would read "EAC:5" too.
    std::string otherNode = SchemaTests::NodeWithDeviceNumber("PCI\\X", "5", "CISS:0000000000000006");
    EXPECT_FALSE(external->IsSameDevice(shared_ptr<Device>(new Schema::ExternalArrayController(otherNode))));
}

// The key comes from the first identifying attribute present, in a fixed order: node name, port
// WWN, PCI location, device id, subsystem id, marketing name, then a fixed fallback text. Rows
// that set two attributes pin down which one wins.
TEST(ControllerClasses, HostBusAdapterKeys) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> attributes;
        const char* key;
    };
    // The node name enters the key as a number, and the IDE channel is appended to it when
    // present. In the PCI form, domain, bus and device each bring a trailing underscore and the
    // function does not: bus 3 with function 0 gives "3_0", and device 4 alone gives "4_". Values
    // are taken as they are, so the blanks around 17 remain in the key.
    const std::vector<Case> cases = {
        {{{ATTR_NAME_DEVICE_NODE_NAME, "abc"}}, "HBA:891568578"},
        {{{ATTR_NAME_DEVICE_NODE_NAME, "abc"}, {ATTR_NAME_DEVICE_IDE_CHANNEL, "1"}}, "HBA:891568578:1"},
        {{{ATTR_NAME_DEVICE_NODE_NAME, "abc"}, {ATTR_NAME_WWN_PORT, "50AB"}}, "HBA:891568578"},
        {{{ATTR_NAME_WWN_PORT, "50AB"}, {ATTR_NAME_PCI_BUS, "3"}}, "HBA:50AB"},
        {{{ATTR_NAME_PCI_BUS, "3"}, {ATTR_NAME_PCI_FUNCTION, "0"}}, "HBA:3_0"},
        {{{ATTR_NAME_PCI_DOMAIN, "0000"}, {ATTR_NAME_PCI_BUS, "03"}, {ATTR_NAME_PCI_DEVICE, "00"},
          {ATTR_NAME_PCI_FUNCTION, "0"}},
         "HBA:0000_03_00_0"},
        {{{ATTR_NAME_PCI_DEVICE, "4"}}, "HBA:4_"},
        {{{ATTR_NAME_DEVICE_ID, " 17 "}, {ATTR_NAME_SUBSYSTEM_ID, "9"}}, "HBA: 17 "},
        {{{ATTR_NAME_SUBSYSTEM_ID, "9"}, {ATTR_NAME_MARKETING_NAME, "M"}}, "HBA:9"},
        {{{ATTR_NAME_MARKETING_NAME, "M"}}, "HBA:M"},
        {{}, "HBA::Fallthru:"},
    };
    for (const Case& c : cases) {
        // A new adapter for each row keeps attributes of an earlier row, such as a node name, from
        // deciding the key of a later one.
        Schema::HostBusAdapter adapter(NODE);
        for (const auto& attribute : c.attributes) {
            adapter.SetAttribute(Attribute(attribute.first, attribute.second));
        }
        EXPECT_EQ(c.key, adapter.ToString());
    }

    // SAS addresses: the first of the list, nothing for an empty list.
    Schema::HostBusAdapter sas(NODE);
    Common::list<Core::AttributeValue> addresses;
    addresses.PushBack(Core::AttributeValue("500A0B1234560000"));
    addresses.PushBack(Core::AttributeValue("500A0B1234560001"));
    sas.SetAttribute(Attribute(ATTR_NAME_SAS_ADDRESS, Core::AttributeValue(addresses)));
    EXPECT_EQ("HBA:500A0B1234560000", sas.ToString());
    Schema::HostBusAdapter empty(NODE);
    // An attribute holding an empty list still counts as present. The key therefore ends after
    // "HBA:" and does not go on to the fallback text that an adapter without attributes gets.
    empty.SetAttribute(Attribute(ATTR_NAME_SAS_ADDRESS, Core::AttributeValue(Common::list<Core::AttributeValue>())));
    EXPECT_EQ("HBA:", empty.ToString());

    // Identity is key equality: two adapters without identifying attributes
    // are one device.
    shared_ptr<Device> first(new Schema::HostBusAdapter(NODE));
    // The node passed to the constructor is not part of the key. Both adapters have the fallback
    // key, so they match despite their different nodes.
    shared_ptr<Device> second(new Schema::HostBusAdapter("another node"));
    EXPECT_TRUE(first->IsSameDevice(second));
    // Setting an identifying attribute later changes the identity at once: the second key now
    // holds the number for "abc", while the first keeps the fallback.
    second->SetAttribute(Attribute(ATTR_NAME_DEVICE_NODE_NAME, "abc"));
    EXPECT_FALSE(first->IsSameDevice(second));
    EXPECT_FALSE(first->IsSameDevice(NewController("1")));
}

TEST(ControllerClasses, ArraysStayTheLastChildrenOfAController) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller = NewController("1");
    Core::DevicePublisher::Publish(*root, controller);
    // The arrivals are interleaved on purpose. S comes after A1 but has to be placed in front of
    // it, while A2 goes behind A1, so arrays keep their own order of arrival: P, A1, S, A2 ends as
    // P, S, A1, A2.
    const std::pair<const char*, const char*> arrivals[] = {
        {ATTR_VALUE_TYPE_PORT, "P"}, {ATTR_VALUE_TYPE_ARRAY, "A1"},
        {ATTR_VALUE_TYPE_SENSOR, "S"}, {ATTR_VALUE_TYPE_ARRAY, "A2"}};
    for (const auto& arrival : arrivals) {
        Core::DevicePublisher::Publish(
            *controller, shared_ptr<Device>(new SchemaTests::TypedDevice(arrival.first, arrival.second)));
    }
    EXPECT_EQ((std::vector<std::string>{"P", "S", "A1", "A2"}), ChildKeys(controller));
}

TEST(ControllerClasses, RediscoveryTakesTheFreshValuesAndDropsStaleAttributes) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> held = NewController("77");
    // The slot exists on both objects and must be replaced. The firmware version is set on the
    // held controller alone and must vanish.
    held->SetAttribute(Attribute(ATTR_NAME_SLOT, "3"));
    held->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_VERSION, "1.00"));
    Core::DevicePublisher::Publish(*root, held);

    shared_ptr<Device> fresh = NewController("77");
    Schema::ArrayController& freshController = AsController(fresh);
    // These inputs move the flags away from their initial values, so a copy can be noticed: bit 0
    // of 0x100001 clears the parity and RAID 5 flags, and bit 20 with length 293 lets mode 1
    // switch array mode off. The last argument, false, selects the identify reply as the source,
    // so an empty feature page is enough.
    freshController.ReadRaidCapabilityFlags(Identify(0x100001, 293, 1),
                                            Common::copy_ptr<Dictionary::SENSE_FEATURE>(), false);
    freshController.SetExpansionMemorySize(4096);
    freshController.SetPowerlessTransformationFlag(1);
    fresh->SetAttribute(Attribute(ATTR_NAME_SLOT, "4"));

    // Publish returns false when a device with the same key is already held. The fresh object then
    // serves as a source of values and does not become a second child.
    EXPECT_FALSE(Core::DevicePublisher::Publish(*root, fresh));
    // This has to be an ASSERT, since the next statement dereferences the first child.
    ASSERT_EQ((std::vector<std::string>{"AC:77"}), ChildKeys(root));
    Schema::ArrayController& kept = AsController(*root->ChildrenBegin());
    // The held object itself survives, so pointers and references taken before the rediscovery
    // still refer to the device in the tree.
    EXPECT_EQ(held.get(), &kept);
    EXPECT_EQ(0, kept.GetRaidCapabilityFlag0());
    EXPECT_EQ(0, kept.GetRaidCapabilityFlag2());
    EXPECT_FALSE(kept.IsArrayModeActive());
    EXPECT_EQ(4096u, kept.GetExpansionMemorySize());
    EXPECT_TRUE(kept.HasExpansionMemory());
    EXPECT_EQ(1, kept.GetPowerlessTransformationFlag());
    EXPECT_EQ("4", kept.GetAttributeText(ATTR_NAME_SLOT));
    EXPECT_FALSE(kept.HasAttribute(ATTR_NAME_FIRMWARE_VERSION));
    // The unique ID is present after the stale attributes are dropped, although the fresh
    // controller was never attached as a child.
    EXPECT_EQ("AC:77", kept.GetAttributeText(ATTR_NAME_UNIQUE_ID));
}

TEST(ControllerClasses, CloneCopiesTransportsAndMembersButNoChildren) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> original(new Schema::ArrayController(NODE, 64, 256, "9"));
    Core::DevicePublisher::Publish(*root, original);
    Core::DevicePublisher::Publish(*original, shared_ptr<Device>(new SchemaTests::TypedDevice(ATTR_VALUE_TYPE_PORT, "P")));
    Schema::ArrayController& controller = AsController(original);
    Interface::SysMod::TransportRequest request;
    request.opcode = 0x11;
    // The transfer size is stored for a request and asked for again on the clone with the same
    // request, opcode included.
    controller.SetTransferSize(request, 2048);
    controller.SetExpansionMemorySize(7);

    shared_ptr<Device> copy = original->Clone();
    Schema::ArrayController& cloned = AsController(copy);
    EXPECT_EQ(64, cloned.GetMaxLogicalDrives());
    EXPECT_EQ(256, cloned.GetMaxPhysicalDrives());
    EXPECT_EQ(2048u, cloned.GetTransferSize(request));
    // The qualified call picks the node address of the ConcreteSCSIDevice base, showing that the
    // transport part was copied along with the controller's own members.
    EXPECT_EQ(NODE, cloned.ConcreteSCSIDevice::GetNodeAddress());
    EXPECT_EQ(7u, cloned.GetExpansionMemorySize());
    EXPECT_EQ("AC:9", copy->ToString());
    EXPECT_EQ(copy->ChildrenBegin(), copy->ChildrenEnd());
    // A clone starts detached, yet its key and unique ID equal the original's. That works here
    // because the root contributes nothing to the key "AC:9".
    EXPECT_FALSE(copy->HasParent());
    EXPECT_EQ("AC:9", copy->GetAttributeText(ATTR_NAME_UNIQUE_ID));

    shared_ptr<Device> hba(new Schema::HostBusAdapter(NODE));
    hba->SetAttribute(Attribute(ATTR_NAME_WWN_PORT, "W"));
    EXPECT_EQ("HBA:W", hba->Clone()->ToString());
    EXPECT_EQ("FAC:1", shared_ptr<Device>(new Schema::FailedArrayController("1"))->Clone()->ToString());
}

TEST(ControllerClasses, RaidCapabilityFlagsFromTheIdentifyReply) {
    struct Case {
        const char* what;
        // Bit 0 clears the parity and RAID 5 flags. Bit 20 is one of the two conditions for
        // reading the mode.
        uint32_t moreFlags;
        // The mode is read from a length of 293 on; 292 is the largest value that still leaves it
        // unread.
        uint32_t fixedLength;
        uint8_t mode;
        // Written to byte 123 of the reply. In the rows below, 0x02 turns the ADM flag on and 0x00
        // leaves it off.
        uint8_t features5;
        int parity, adm, raid5;
        bool arrayMode;
    };
    // Modes 0 and 2 keep array mode, 1 and 3 clear it. The last two rows use mode 1, which would
    // clear it, but each fails one condition for reading the mode, so the initial true remains.
    const Case cases[] = {
        {"bit 0 clear", 0x000000, 0, 0, 0x00, 1, 0, 1, true},
        {"bit 0 set", 0x000001, 0, 0, 0x02, 0, 1, 0, true},
        {"mode 2 kept", 0x100000, 293, 2, 0x00, 1, 0, 1, true},
        {"mode 0 kept", 0x100000, 293, 0, 0x00, 1, 0, 1, true},
        {"mode 1 clears", 0x100000, 293, 1, 0x00, 1, 0, 1, false},
        {"mode 3 clears", 0x100000, 293, 3, 0x00, 1, 0, 1, false},
        {"length 292: mode not read", 0x100000, 292, 1, 0x00, 1, 0, 1, true},
        {"no bit 20: mode not read", 0x000000, 400, 1, 0x00, 1, 0, 1, true},
    };
    for (const Case& c : cases) {
        // A new controller for each row matters because array mode starts as true, and a value
        // cleared by an earlier row could otherwise be mistaken for a result of the current one.
        shared_ptr<Device> device = NewController("1");
        Schema::ArrayController& controller = AsController(device);
        auto identify = Identify(c.moreFlags, c.fixedLength, c.mode);
        SchemaTests::Put8(identify, 123, c.features5);
        controller.ReadRaidCapabilityFlags(identify, Common::copy_ptr<Dictionary::SENSE_FEATURE>(), false);
        EXPECT_EQ(c.parity, controller.GetRaidCapabilityFlag0()) << c.what;
        EXPECT_EQ(c.adm, controller.GetRaidCapabilityFlag1()) << c.what;
        EXPECT_EQ(c.raid5, controller.GetRaidCapabilityFlag2()) << c.what;
        EXPECT_EQ(c.arrayMode, controller.IsArrayModeActive()) << c.what;
    }
}

TEST(ControllerClasses, RaidCapabilityFlagsFromTheRaidFeaturePage) {
    // Bits 3 (RAID 5) and 10 (ADM) of the bitmap at record + 8.
    FeaturePages pages(40);
    pages.AddRecord(1, 1, 4);
    // The page header takes 4 bytes and the first record 4 + 4, so this record starts at offset
    // 12. Its bitmap at 12 + 8 = 20 fills the last four of its 8 payload bytes.
    std::size_t raid = pages.AddRecord(2, 1, 8);
    SchemaTests::Put32(pages.buffer, raid + 8, (1u << 3) | (1u << 10));
    shared_ptr<Device> device = NewController("1");
    Schema::ArrayController& controller = AsController(device);
    // The identify reply's bit 0 would clear parity and RAID 5: not read.
    controller.ReadRaidCapabilityFlags(Identify(0x000001, 0, 0), pages.buffer, true);
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag0());
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag1());
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag2());

    // The same controller is read again with bit 3 gone. RAID 5 must fall from 1 back to 0, so a
    // found record sets the flag both ways and does not merely switch it on.
    SchemaTests::Put32(pages.buffer, raid + 8, 1u << 10);
    controller.ReadRaidCapabilityFlags(Identify(0, 0, 0), pages.buffer, true);
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag1());
    EXPECT_EQ(0, controller.GetRaidCapabilityFlag2());

    // No RAID record: the flags stay as they were (here: the new object's).
    FeaturePages none(12);
    // The total of 12 is the 4-byte header plus this 8-byte record, so the walk ends without a
    // RAID record. Bit 0 of the identify reply is set, yet parity stays 1: there is no fallback to
    // the reply when the feature page is the chosen source.
    none.AddRecord(1, 1, 4);
    shared_ptr<Device> other = NewController("2");
    AsController(other).ReadRaidCapabilityFlags(Identify(0x000001, 0, 0), none.buffer, true);
    EXPECT_EQ(1, AsController(other).GetRaidCapabilityFlag0());
    EXPECT_EQ(0, AsController(other).GetRaidCapabilityFlag1());
    EXPECT_EQ(0, AsController(other).GetRaidCapabilityFlag2());

    // A RAID record whose bitmap lies past the received buffer counts as
    // absent.
    Common::copy_ptr<Dictionary::SENSE_FEATURE> cut(std::uint64_t(14));
    // The page claims 40 bytes, but the buffer has 14. The record header at offset 4 fits and
    // carries the right codes, while the bitmap would occupy bytes 12 to 15, two of them past the
    // end.
    SchemaTests::Put16(cut, 2, 40);
    cut.Bytes()[4] = 2;
    cut.Bytes()[5] = 1;
    SchemaTests::Put16(cut, 6, 8);
    shared_ptr<Device> third = NewController("3");
    AsController(third).ReadRaidCapabilityFlags(Identify(0, 0, 0), cut, true);
    EXPECT_EQ(0, AsController(third).GetRaidCapabilityFlag1());
    EXPECT_EQ(0, AsController(third).GetRaidCapabilityFlag2());
}

TEST(ControllerClasses, StatusNotOkAndAccessors) {
    shared_ptr<Device> device = NewController("1");
    Schema::ArrayController& controller = AsController(device);
    // These are the values a controller has before any reply is read. Other tests rely on them to
    // recognise that a flag was left alone.
    EXPECT_EQ(1, controller.GetRaidCapabilityFlag0());
    EXPECT_EQ(0, controller.GetRaidCapabilityFlag1());
    EXPECT_EQ(0, controller.GetRaidCapabilityFlag2());
    EXPECT_TRUE(controller.IsArrayModeActive());
    EXPECT_FALSE(controller.HasExpansionMemory());
    EXPECT_FALSE(device->HasAttribute(ATTR_NAME_STATUS));
    // One call sets two attributes: the status becomes the fixed "not OK" text, and the argument
    // goes to the controller state.
    controller.PublishStatusNotOk(ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM);
    EXPECT_EQ(ATTR_VALUE_STATUS_NOT_OK, device->GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM, device->GetAttributeText(ATTR_NAME_CONTROLLER_STATE));
}

TEST(ControllerClasses, DispatchReachesOnlyTheVisitedClass) {
    auto operation = shared_ptr<Core::DeviceOperation>(new ControllerOnlyOperation());
    // Perform takes the shared pointer to the base class, so this reference to the same object is
    // kept to read the visited field afterwards.
    auto& typed = static_cast<ControllerOnlyOperation&>(*operation);
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> hba(new Schema::HostBusAdapter(NODE));
    shared_ptr<Device> failed(new Schema::FailedArrayController("2"));
    shared_ptr<Device> controller = NewController("1");
    for (const auto& device : {hba, failed, controller}) {
        Core::DevicePublisher::Publish(*root, device);
    }
    EXPECT_EQ(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE, hba->Perform(operation).GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE,
              failed->Perform(operation).GetAttributeText(ATTR_NAME_STATUS));
    // Checked before the controller is tried, so the empty text covers both refused devices.
    EXPECT_EQ("", typed.visited);
    EXPECT_EQ(ATTR_VALUE_STATUS_SUCCESS, controller->Perform(operation).GetAttributeText(ATTR_NAME_STATUS));
    EXPECT_EQ("1", typed.visited);
}

TEST(ControllerClasses, AnOperationAddedLaterIsListedForEveryControllerOfTheClass) {
    shared_ptr<Device> first = NewController("1");
    shared_ptr<Device> second = NewController("2");
    // The registry is a different base than Device, so it takes a cross cast, which throws if the
    // object has no such base.
    auto& registry = dynamic_cast<Core::OperationRegistry&>(*first);
    auto count = [](Core::OperationRegistry& r) {
        int n = 0;
        for (auto it = r.Begin(); it != r.End(); ++it) {
            ++n;
        }
        return n;
    };
    // The list is shared by controllers of the class and may already hold operations, so the test
    // compares with the count found here and not with a fixed number.
    int before = count(registry);
    auto operation = shared_ptr<Core::DeviceOperation>(new ControllerOnlyOperation());
    registry.Add(operation);
    EXPECT_EQ(before + 1, count(registry));
    // The operation was added through the first controller but shows up through the second, so the
    // list belongs to the class and not to one object.
    EXPECT_EQ(before + 1, count(dynamic_cast<Core::OperationRegistry&>(*second)));
    // Failed controllers keep their own (empty) list.
    shared_ptr<Device> failed(new Schema::FailedArrayController("3"));
    auto& failedRegistry = dynamic_cast<Core::OperationRegistry&>(*failed);
    EXPECT_EQ(failedRegistry.Begin(), failedRegistry.End());
}

} // namespace
