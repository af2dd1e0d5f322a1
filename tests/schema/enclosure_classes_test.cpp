/*
 * Exercises the enclosure-side device classes through real device trees: root, then a controller
 * or adapter, then enclosures, then what they hold. Devices are published from the top down,
 * because a key is built from what stands above the device, and the tests then read it back as
 * text. Other tests work on detached objects to check constructor attributes, identity and
 * cloning. Publishing a second object with the same identity is expected to update the one already
 * in the tree, so raw pointers to the first object are kept to watch it change. The last test
 * sends an operation to devices of several classes to see which of them it serves.
 */
#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "core/operations/device_operation.h"
#include "core/devices/device_publisher.h"
#include "core/devices/mod_root.h"
#include "schema/array_controller.h"
#include "schema/enclosure/controller_children.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/failed_array_controller.h"
#include "schema/host_bus_adapter.h"
#include "schema_test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Device;
using Core::DevicePublisher;
using SchemaTests::NewRoot;
// The name and value pair that SetAttribute takes.
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Fixes the first part of the node so that tests vary just the device number and the address text,
// the two parts that processors and expanders draw on.
std::string Node(const std::string& number, const std::string& address) {
    return SchemaTests::NodeWithDeviceNumber("PCI\\X", number, address);
}

// Returns the cage as a plain Device with no drive bits set, ready for publishing or comparing.
shared_ptr<Device> Cage(unsigned char box, unsigned char second, const std::string& port) {
    return shared_ptr<Device>(new Schema::DriveCage(box, second, port, PhysicalDriveMap(16)));
}

// Takes a snapshot of the direct children in tree order. The vector holds shared pointers, so the
// devices stay alive while a test looks at them, but later publishing does not show up in it.
std::vector<shared_ptr<Device>> Children(const shared_ptr<Device>& device) {
    std::vector<shared_ptr<Device>> children;
    for (auto it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        children.push_back(*it);
    }
    return children;
}

// The owner part of a key comes from the controller or adapter, not from the enclosure in between:
// a processor inside ENC10 reads AC:K,S:12 with no SE part. A phy does extend the key of its
// processor, giving AC:K,S:12,PY:7.
TEST(EnclosureClasses, KeysUnderControllersAndAdapters) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);
    shared_ptr<Device> enclosure(new Schema::StorageEnclosure(1, "SN1", "ENC10"));
    DevicePublisher::Publish(*controller, enclosure);
    shared_ptr<Device> sep(new Schema::SEP(Node("12", "CISS:000000000000000C"), 0, ""));
    shared_ptr<Device> expander(new Schema::Expander(Node("4", "CISS:0000000000000004")));
    shared_ptr<Device> phy(new Schema::Phy(7));
    shared_ptr<Device> port(new Schema::Port("node", 3));
    shared_ptr<Device> sensor(new Schema::Sensor("node", 2));
    shared_ptr<Device> task(new Schema::Tasks("node", "SurfaceScan"));
    // These three need a controller above them to form a key and answer the placeholder xxx until
    // then, so this check has to run before they are published below.
    for (const shared_ptr<Device>& detached : {port, sensor, task}) {
        EXPECT_EQ("xxx", detached->ToString());
    }
    // The cage key joins box, second number and port text with no separator: 10, 1 and 2E give
    // DC:1012E, and 1, 0 and 1I give DC:101I.
    const shared_ptr<Device> cages[] = {Cage(1, 0, "1I"), Cage(10, 1, "2E"), Cage(101, 1, "")};
    // The enclosure already hangs under the controller here, so its children can find the owner
    // AC:K through it.
    for (const shared_ptr<Device>& child : {sep, expander, cages[0], cages[1], cages[2]}) {
        DevicePublisher::Publish(*enclosure, child);
    }
    // The phy goes under the processor rather than the enclosure, which is what puts S:12 into its
    // key.
    DevicePublisher::Publish(*sep, phy);
    for (const shared_ptr<Device>& child : {port, sensor, task}) {
        DevicePublisher::Publish(*controller, child);
    }

    // The CSMI form under a host bus adapter: the address text whatever the
    // device number.
    shared_ptr<Device> adapter(new Schema::HostBusAdapter("hba"));
    // The checksum of this text identifies the adapter in the keys below it.
    adapter->SetAttribute(Attribute(ATTR_NAME_DEVICE_NODE_NAME, "\\\\.\\Scsi1:"));
    DevicePublisher::Publish(*root, adapter);
    shared_ptr<Device> csmiEnclosure(new Schema::StorageEnclosure(0, "", "500A0B0C"));
    DevicePublisher::Publish(*adapter, csmiEnclosure);
    // Device number 9 must not appear in the key. With the flag at 1 the address text is used,
    // giving S:500A0B0C, whereas the processor above with flag 0 uses its number 12.
    shared_ptr<Device> csmiSep(new Schema::SEP(Node("9", "CSMI:0:500A0B0C"), 1, "500A0B0C"));
    DevicePublisher::Publish(*csmiEnclosure, csmiSep);
    // Must stay identical to the node name set on the adapter, or the expected checksum no longer
    // matches.
    std::string path = "\\\\.\\Scsi1:";
    // The key carries the CRC-32 in decimal, taken over the characters alone without a terminating
    // zero.
    std::string hba = "HBA:" + std::to_string(crc32(0L, reinterpret_cast<const Bytef*>(path.data()),
                                                     static_cast<uInt>(path.size())));

    // Ports, sensors and tasks skip a host bus adapter; a failed controller
    // owns them when no array controller is above.
    shared_ptr<Device> failed(new Schema::FailedArrayController("F"));
    DevicePublisher::Publish(*root, failed);
    shared_ptr<Device> failedPort(new Schema::Port("node", 1));
    DevicePublisher::Publish(*failed, failedPort);
    shared_ptr<Device> adapterSensor(new Schema::Sensor("node", 1));
    // With neither kind of array controller above, the owner part stays empty but its comma
    // remains, hence the expected ,Sensor:1.
    DevicePublisher::Publish(*adapter, adapterSensor);

    // Pairs each published device with its full key. The shared pointers refer to the same objects
    // that are in the tree, so the loop below reads their state after publishing.
    const std::pair<shared_ptr<Device>, std::string> expected[] = {
        {enclosure, "AC:K,SE:ENC10"},
        {sep, "AC:K,S:12"},
        {expander, "AC:K,E:4"},
        {cages[0], "AC:K,DC:101I"},
        {cages[1], "AC:K,DC:1012E"},
        {cages[2], "AC:K,DC:1011"}, // (101, 1) without port text
        {phy, "AC:K,S:12,PY:7"},
        {port, "AC:K,Port:3"},
        {sensor, "AC:K,Sensor:2"},
        {task, "AC:K,Task:SurfaceScan"},
        {csmiEnclosure, hba + ",SE:500A0B0C"},
        {csmiSep, hba + ",S:500A0B0C"},
        {failedPort, "FAC:F,Port:1"},
        {adapterSensor, ",Sensor:1"},
    };
    // The key is read in two ways, computed by ToString and through the unique id attribute, and
    // the two must agree.
    for (const auto& entry : expected) {
        EXPECT_EQ(entry.second, entry.first->ToString());
        EXPECT_EQ(entry.second, entry.first->GetAttributeText(ATTR_NAME_UNIQUE_ID));
    }
}

// Nothing is published here, so the attributes checked must come from the constructors alone.
TEST(EnclosureClasses, ConstructorAttributes) {
    Schema::StorageEnclosure enclosure(3, "SN7", "ID");
    EXPECT_EQ(ATTR_VALUE_TYPE_STORAGE_ENCLOSURE, enclosure.GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ("3", enclosure.GetAttributeText(ATTR_NAME_BOX));
    EXPECT_EQ("SN7", enclosure.GetAttributeText(ATTR_NAME_SERIAL_NUMBER));
    Schema::SEP sep(Node("12", "CISS:000000000000000C"), 0, "");
    EXPECT_EQ(ATTR_VALUE_TYPE_SEP, sep.GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ("12", sep.GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
    // The number is available as text through the attribute and as an integer through the node.
    // Number and address agree in this node, since hexadecimal 0C is 12.
    EXPECT_EQ(12, sep.GetNodeAddressNumber());
    // Hexadecimal 28 is 40, so this node is consistent as well.
    Schema::Expander expander(Node("40", "CISS:0000000000000028"));
    EXPECT_EQ("40", expander.GetAttributeText(ATTR_NAME_DEVICE_NUMBER));
    Schema::DriveCage cage(1, 0, "1I", PhysicalDriveMap(16));
    EXPECT_EQ(ATTR_VALUE_TYPE_DRIVE_CAGE, cage.GetAttributeText(ATTR_NAME_TYPE));
    EXPECT_EQ("1I", cage.GetAttributeText(ATTR_NAME_PORT));

    // The phy number is held as the integer.
    Schema::Phy phy(7);
    // Get is asked for unsigned short, the type the constructor stores, while ToString turns the
    // same value into decimal text.
    Core::AttributeValue number = phy.GetAttribute(ATTR_NAME_PHY_NUMBER);
    EXPECT_EQ(7, number.Get<unsigned short>());
    EXPECT_EQ("7", number.ToString());

    // The table holds bare pointers. Ownership passes to a shared pointer in the loop, once per
    // entry, so an entry must not be wrapped or deleted elsewhere.
    const std::pair<Device*, const char*> types[] = {
        {new Schema::Port("n", 1), ATTR_VALUE_TYPE_PORT},
        {new Schema::Sensor("n", 1), ATTR_VALUE_TYPE_SENSOR},
        {new Schema::Tasks("n", "t"), ATTR_VALUE_TYPE_TASK},
    };
    for (const auto& entry : types) {
        shared_ptr<Device> device(entry.first);
        EXPECT_EQ(entry.second, device->GetAttributeText(ATTR_NAME_TYPE));
        // Unlike processors and expanders, these classes carry their own number or name and no
        // device number.
        EXPECT_FALSE(device->HasAttribute(ATTR_NAME_DEVICE_NUMBER));
    }
}

// The devices compared are detached, so the results rest on constructor values and class, not on a
// place in a tree.
TEST(EnclosureClasses, IdentityTests) {
    // Cages differing only in port text differ.
    EXPECT_FALSE(Cage(1, 0, "1I")->IsSameDevice(Cage(1, 0, "2I")));
    // The second number is part of the identity too: 0 and 1 make two cages even with equal box
    // and port.
    EXPECT_FALSE(Cage(1, 0, "1I")->IsSameDevice(Cage(1, 1, "1I")));
    EXPECT_TRUE(Cage(1, 0, "1I")->IsSameDevice(Cage(1, 0, "1I")));
    // (10, 11) and (101, 1) share a key but stay two devices.
    EXPECT_FALSE(Cage(10, 11, "")->IsSameDevice(Cage(101, 1, "")));
    // Processors naming one node are one device whatever their numbers.
    shared_ptr<Device> sep(new Schema::SEP(Node("12", "CISS:000000000000000C"), 0, ""));
    // Device numbers 12 and 13 differ, yet the equal address makes them one processor.
    EXPECT_TRUE(sep->IsSameDevice(
        shared_ptr<Device>(new Schema::SEP(Node("13", "CISS:000000000000000C"), 0, ""))));
    // The reverse case: number 12 on both sides, but addresses ending in C and D.
    EXPECT_FALSE(sep->IsSameDevice(
        shared_ptr<Device>(new Schema::SEP(Node("12", "CISS:000000000000000D"), 0, ""))));
    // Another class is never the same.
    EXPECT_FALSE(sep->IsSameDevice(
        shared_ptr<Device>(new Schema::Expander(Node("12", "CISS:000000000000000C")))));
    // Both carry the number 1, so only the class can tell them apart.
    EXPECT_FALSE(shared_ptr<Device>(new Schema::Phy(1))->IsSameDevice(
        shared_ptr<Device>(new Schema::Port("n", 1))));
    EXPECT_TRUE(shared_ptr<Device>(new Schema::Phy(1))->IsSameDevice(shared_ptr<Device>(new Schema::Phy(1))));
    // Box and serial number may change between discoveries; the third argument, X, is what
    // identifies an enclosure.
    EXPECT_TRUE(shared_ptr<Device>(new Schema::StorageEnclosure(1, "a", "X"))
                    ->IsSameDevice(shared_ptr<Device>(new Schema::StorageEnclosure(2, "b", "X"))));
}

// Publishing an object that matches a child already there returns false and refreshes that child
// in place. The checks therefore look at the first object, not at the newly published one.
TEST(EnclosureClasses, RediscoveryThroughPublishing) {
    shared_ptr<Device> root = NewRoot();
    shared_ptr<Device> controller(new Schema::ArrayController("node", 32, 128, "K"));
    DevicePublisher::Publish(*root, controller);

    // An enclosure re-discovered with an empty SEP pointer loses it but
    // keeps its device addresses; the selector list is replaced.
    auto* held = new Schema::StorageEnclosure(1, "SN", "E");
    // Takes ownership. The bare pointer held stays usable while heldDevice lives, and gives access
    // to the enclosure's own methods.
    shared_ptr<Device> heldDevice(held);
    shared_ptr<Device> oldSep(new Schema::SEP(Node("1", "CISS:0000000000000001"), 0, ""));
    held->SetSEP(oldSep);
    Common::list<std::string> addresses;
    addresses.PushBack("500A");
    // The later enclosure brings no addresses, so finding this one afterwards shows that the list
    // was kept.
    held->SetDeviceAddresses(addresses);
    held->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(1, 0));
    held->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(1, 0));
    EXPECT_EQ(2u, held->GetSelectorPairs().size()); // a list, not a set
    DevicePublisher::Publish(*controller, heldDevice);
    // Shares the identity E with the held enclosure but brings another serial number, one selector
    // pair and no processor.
    auto* fresh = new Schema::StorageEnclosure(1, "SN2", "E");
    fresh->AddSelectorPair(Schema::StorageEnclosure::SelectorPair(2, 0));
    // The temporary shared pointer may be the last owner, so fresh must not be used after this
    // call.
    EXPECT_FALSE(DevicePublisher::Publish(*controller, shared_ptr<Device>(fresh)));
    ASSERT_EQ(1u, Children(controller).size());
    EXPECT_FALSE(held->GetSEP());
    EXPECT_EQ(1u, held->GetDeviceAddresses().size());
    // Stops the test on a wrong size, because the next check dereferences the first element. The
    // two pairs (1, 0) have given way to the single pair (2, 0).
    ASSERT_EQ(1u, held->GetSelectorPairs().size());
    EXPECT_EQ(2, held->GetSelectorPairs().Begin()->first);
    EXPECT_EQ("SN2", held->GetAttributeText(ATTR_NAME_SERIAL_NUMBER));

    // A cage takes the fresh drive map.
    auto* cage = new Schema::DriveCage(1, 0, "1I", PhysicalDriveMap(16));
    DevicePublisher::Publish(*heldDevice, shared_ptr<Device>(cage));
    // The drive map is not part of a cage's identity, so a cage with bit 5 set still matches the
    // first one and hands its map over.
    PhysicalDriveMap grown(16);
    grown.SetBit(5);
    DevicePublisher::Publish(*heldDevice, shared_ptr<Device>(new Schema::DriveCage(1, 0, "1I", grown)));
    EXPECT_EQ(1u, Children(heldDevice).size());
    EXPECT_TRUE(cage->GetDriveMap().IsBitSet(5));

    // A fresh port refreshes the one in the tree; a fresh sensor or task
    // (detached, key "xxx") never matches and is attached beside it.
    auto* port = new Schema::Port("node", 3);
    DevicePublisher::Publish(*controller, shared_ptr<Device>(port));
    shared_ptr<Device> freshPort(new Schema::Port("node", 3));
    // Set on the fresh port only, so reading it from the first port proves that attributes were
    // merged.
    freshPort->SetAttribute(Attribute(ATTR_NAME_STATUS, ATTR_VALUE_STATUS_OK));
    DevicePublisher::Publish(*controller, freshPort);
    EXPECT_EQ(ATTR_VALUE_STATUS_OK, port->GetAttributeText(ATTR_NAME_STATUS));
    DevicePublisher::Publish(*controller, shared_ptr<Device>(new Schema::Sensor("node", 2)));
    DevicePublisher::Publish(*controller, shared_ptr<Device>(new Schema::Sensor("node", 2)));
    DevicePublisher::Publish(*controller, shared_ptr<Device>(new Schema::Tasks("node", "T")));
    DevicePublisher::Publish(*controller, shared_ptr<Device>(new Schema::Tasks("node", "T")));
    std::vector<std::string> keys;
    for (const shared_ptr<Device>& child : Children(controller)) {
        keys.push_back(child->ToString());
    }
    // Eight objects were published directly under the controller and six children remain: the
    // second enclosure and second port were merged, the sensors and tasks were not. Children keep
    // the order in which they were first published.
    EXPECT_EQ((std::vector<std::string>{"AC:K,SE:E", "AC:K,Port:3", "AC:K,Sensor:2", "AC:K,Sensor:2",
                                        "AC:K,Task:T", "AC:K,Task:T"}),
              keys);
}

TEST(EnclosureClasses, CloneSharesTheProcessorAndCopiesMembers) {
    Schema::StorageEnclosure enclosure(1, "SN", "E");
    shared_ptr<Device> sep(new Schema::SEP(Node("5", "CSMI:0:5000"), 1, "5000"));
    enclosure.SetSEP(sep);
    Common::list<std::string> addresses;
    addresses.PushBack("A");
    addresses.PushBack("B");
    enclosure.SetDeviceAddresses(addresses);
    enclosure.AddSelectorPair(Schema::StorageEnclosure::SelectorPair(3, 0));
    shared_ptr<Device> copy = enclosure.Clone();
    // A cast to a reference throws if the clone has another class, so slicing to a base would fail
    // the test here.
    auto& cloned = dynamic_cast<Schema::StorageEnclosure&>(*copy);
    // Compares addresses: the copy points at the very same processor, while the lists and
    // attributes below are compared by content.
    EXPECT_EQ(sep.get(), cloned.GetSEP().get());
    EXPECT_EQ("E", cloned.GetIdentityText());
    EXPECT_EQ(2u, cloned.GetDeviceAddresses().size());
    EXPECT_EQ(1u, cloned.GetSelectorPairs().size());
    EXPECT_EQ("SN", cloned.GetAttributeText(ATTR_NAME_SERIAL_NUMBER));

    shared_ptr<Device> sepCopy = sep->Clone();
    auto& clonedSep = dynamic_cast<Schema::SEP&>(*sepCopy);
    EXPECT_EQ(1, clonedSep.GetCsmiFlag());
    EXPECT_EQ("5000", clonedSep.GetAddressText());
    // The copy has no parent, so the owner part before the comma is empty.
    EXPECT_EQ(",S:5000", sepCopy->ToString());
    auto* cage = new Schema::DriveCage(10, 1, "2E", PhysicalDriveMap(16));
    shared_ptr<Device> cageDevice(cage);
    // The clone is a separate object, yet it matches the original because box, second number and
    // port are copied.
    shared_ptr<Device> cageCopy = cage->Clone();
    EXPECT_TRUE(cageCopy->IsSameDevice(cageDevice));
}

// An operation that serves processors only.
class SepOnlyOperation : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    SepOnlyOperation() : Core::DeviceOperation(7) {}
    std::string GetName() const override { return "OPERATION_TEST_SEP_ONLY"; }
    int32_t GetKind() const override { return KIND_READ; }
    using Core::DeviceOperation::visit;
    // Declaring this override would hide the inherited visit overloads, which the using
    // declaration above keeps reachable for other device classes.
    Core::OperationReturn visit(Schema::SEP& sep) override {
        visited = sep.GetNodeAddressNumber();
        return Core::OperationReturn(ATTR_VALUE_STATUS_SUCCESS);
    }
    // Stays at -1 until a processor has been visited, a value that cannot be confused with the 6
    // expected below.
    int visited = -1;
};

// A device accepts an operation by calling back the visit for its own class. Where the operation
// does not serve that class, the result reports that it cannot be performed there.
TEST(EnclosureClasses, AcceptReachesOnlyTheVisitedClass) {
    SepOnlyOperation operation;
    Core::OperationReturn result;
    Schema::SEP sep(Node("6", "CISS:0000000000000006"), 0, "");
    sep.AcceptOperation(result, operation);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(6, operation.visited);
    // Uses the same node as the processor above, so the different outcome can only come from the
    // class. The result object is reused, and its earlier success must be overwritten.
    Schema::Expander expander(Node("6", "CISS:0000000000000006"));
    expander.AcceptOperation(result, operation);
    EXPECT_EQ(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE, result.GetAttributeText(ATTR_NAME_STATUS));
    Schema::Tasks task("n", "t");
    task.AcceptOperation(result, operation);
    EXPECT_EQ(ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE, result.GetAttributeText(ATTR_NAME_STATUS));
}

} // namespace
