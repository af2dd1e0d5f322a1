/*
 * Builds small device trees, writes them as XML through VisitorDebugXML into a real file and
 * compares that file with the expected text. The fixture owns the file path and keeps the
 * process-wide Widget operation list empty between tests. A test fills that list and shapes its
 * devices first, then calls Dump, which visits the device and returns what landed on disk. The
 * comparisons are exact, so a change in spacing, order or escaping in the visitor breaks them.
 */
#include "core/devices/visitor_debug_xml.h"

#include "core/attributes/capability.h"
#include "core/constants/names.h"
#include "core/devices/device.h"
#include "core/devices/device_association.h"
#include "core/devices/device_publisher.h"
#include "core/enumeration/reenumerate_predicate.h"
#include "foundation/output_stream.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Common::shared_ptr;
using Core::Device;
using CoreTest::Attribute;
using CoreTest::Discoverer;
using CoreTest::Gadget;
using CoreTest::Probe;
using CoreTest::Widget;

// A write operation that describes one argument with two values.
class DescribedWrite : public Probe {
public:
    DescribedWrite() : Probe("OPERATION_TEST_WRITE", Core::DeviceOperation::KIND_WRITE) {}
    shared_ptr<Core::Capability> CreateCapability(shared_ptr<Device>) override {
        shared_ptr<Core::Capability> root(new Core::Capability());
        // The instances are added after rescan has joined root, and they still show up in the
        // dump, because root and this pointer share one node.
        shared_ptr<Core::Capability> rescan(
            new CapabilityClass(ATTR_NAME_BUS_RESCAN_TYPE, ATTR_VALUE_INSTANCE_TYPE_STRING,
                                ATTR_VALUE_CARDINALITY_SINGLE, ATTR_VALUE_ACTION_ABSOLUTE,
                                ATTR_VALUE_INSTANCE_RANGE_CLOSED));
        root->AddCapability(rescan);
        // With both flags true the dump carries a current-value and a default-value attribute.
        // With both false, as on the next instance, it carries neither.
        rescan->AddCapability(shared_ptr<Core::Capability>(
            new CapabilityInstance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, true, true)));
        rescan->AddCapability(shared_ptr<Core::Capability>(
            new CapabilityInstance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, false, false)));
        return root;
    }
};

// Binary mode keeps the bytes unconverted. A file that cannot be opened gives an empty string, so
// a missing dump shows up as a failed comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class VisitorDebugXMLTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives each test, so an operation left in it would add elements to the next
        // dump of a Widget.
        Widget::GetOperationList()->Clear();
        // One file per process: the tests of this fixture run in parallel.
        path = ::testing::TempDir() + "vaskflash_debug_xml_test_" + std::to_string(::getpid()) + ".xml";
        std::remove(path.c_str());
    }
    void TearDown() override {
        Widget::GetOperationList()->Clear();
        std::remove(path.c_str());
    }

    // Writes the device's element into the test file and reads it back.
    std::string Dump(Device& device) {
        {
            // Without append a second Dump starts the file afresh. The inner block destroys the
            // visitor, and with it this code's hold on the stream, before the file is read back.
            const bool append = false;
            VisitorDebugXML visitor(shared_ptr<Common::OutputStreamToFile>(
                new Common::OutputStreamToFile(path.c_str(), append)));
            Core::OperationReturn result = visitor.visit(device);
            EXPECT_TRUE(result.IsSuccess());
        }
        return ReadFile(path);
    }

    std::string path;
};

TEST_F(VisitorDebugXMLTest, ASmallTreeIsWrittenByteForByteWithItsTextsEscaped) {
    shared_ptr<Discoverer> discover(new Discoverer());
    // Reenumerating the widget with key "W:r" makes the discoverer publish a new Gadget with id
    // "c" below it.
    discover->children["W:r"] = {"G:c"};
    shared_ptr<Probe> refused(new Probe("OPERATION_TEST_REFUSED"));
    // A non-empty reason makes the probe's filter refuse, which moves the operation into an
    // UnavailableOperation element.
    refused->refusalReason = ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED;
    refused->refusalComment = "needs <2> & more";
    Widget::GetOperationList()->PushBack(discover);
    Widget::GetOperationList()->PushBack(refused);
    Widget::GetOperationList()->PushBack(shared_ptr<Core::DeviceOperation>(new DescribedWrite()));

    shared_ptr<Widget> top = Widget::Make("top");
    shared_ptr<Widget> r = Widget::Make("r");
    r->SetAttribute(Attribute(ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    // The test never sets ATTR_NAME_UNIQUE_ID, yet the dump expects "W:r" and "G:c", the keys of
    // the two published devices.
    ASSERT_TRUE(Core::DevicePublisher::Publish(*top, r));
    Device::ReenumeratePredicate full;
    r->Reenumerate(full);
    // Stops the test here if discovery found nothing, since the next line dereferences the first
    // child.
    ASSERT_NE(r->ChildrenBegin(), r->ChildrenEnd());
    shared_ptr<Device> c = *r->ChildrenBegin();
    c->SetAttribute(Attribute(ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    // Holds all five characters that XML escapes: <, &, ", > and '.
    c->SetAttribute(Attribute("ATTR_NAME_TEST_MODEL", "Disk <&\">'"));
    shared_ptr<Core::DeviceAssociation> drives(new Core::DeviceAssociation(ASSOCIATION_DATA_DRIVE));
    drives->AddDevice(c);
    ASSERT_TRUE(r->AddAssociation(drives));

    // Attributes come sorted by name, so the model precedes the type although it was set later.
    // The refused operation follows the write despite being registered before it. The association
    // only refers to the drive by id; its full element comes after, as a child, without operations
    // because the Gadget list is empty.
    EXPECT_EQ(Dump(*r),
              "<ATTR_VALUE_TYPE_ARRAY_CONTROLLER>\n"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_ARRAY_CONTROLLER\" />\n"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"W:r\" />\n"
              "<Operation Name=\"OPERATION_TEST_DISCOVER\"></Operation>\n"
              "<Operation Name=\"OPERATION_TEST_WRITE\"><ATTR_NAME_CAPABILITY>\n"
              "<ATTR_NAME_CAPABILITY_CLASS ATTR_NAME_ACTION=\"ATTR_VALUE_ACTION_ABSOLUTE\" "
              "ATTR_NAME_ATTRIBUTE_NAME=\"ATTR_NAME_BUS_RESCAN_TYPE\" "
              "ATTR_NAME_CARDINALITY=\"ATTR_VALUE_CARDINALITY_SINGLE\" "
              "ATTR_NAME_INSTANCE_RANGE=\"ATTR_VALUE_INSTANCE_RANGE_CLOSED\" "
              "ATTR_NAME_INSTANCE_TYPE=\"ATTR_VALUE_INSTANCE_TYPE_STRING\">\n"
              "<ATTR_NAME_CAPABILITY_INSTANCE "
              "ATTR_NAME_BUS_RESCAN_TYPE=\"ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED\" "
              "ATTR_NAME_CURRENT_VALUE=\"ATTR_VALUE_CURRENT_VALUE_TRUE\" "
              "ATTR_NAME_DEFAULT_VALUE=\"ATTR_VALUE_DEFAULT_VALUE_TRUE\">\n"
              "</ATTR_NAME_CAPABILITY_INSTANCE>\n"
              "<ATTR_NAME_CAPABILITY_INSTANCE "
              "ATTR_NAME_BUS_RESCAN_TYPE=\"ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED\">\n"
              "</ATTR_NAME_CAPABILITY_INSTANCE>\n"
              "</ATTR_NAME_CAPABILITY_CLASS>\n"
              "</ATTR_NAME_CAPABILITY>\n"
              "</Operation>\n"
              "<UnavailableOperation  ATTR_NAME_OPERATION_NAME=\"OPERATION_TEST_REFUSED\" "
              "ATTR_NAME_UNAVAILABLE_REASON=\"ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED\" "
              "ATTR_NAME_UNAVAILABLE_REASON_COMMENT=\"needs &lt;2&gt; &amp; more\"/>\n"
              "<Association name=\"ASSOCIATION_DATA_DRIVE\">"
              "<device ATTR_NAME_UNIQUE_ID=\"G:c\" />\n"
              "</Association>\n"
              "<ATTR_VALUE_TYPE_PHYSICAL_DRIVE>\n"
              "<Attribute ATTR_NAME_TEST_MODEL=\"Disk &lt;&amp;&quot;&gt;&apos;\" />\n"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_PHYSICAL_DRIVE\" />\n"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"G:c\" />\n"
              "</ATTR_VALUE_TYPE_PHYSICAL_DRIVE>\n"
              "</ATTR_VALUE_TYPE_ARRAY_CONTROLLER>\n");
}

TEST_F(VisitorDebugXMLTest, EachDumpReplacesTheFile) {
    shared_ptr<Widget> first = Widget::Make("first");
    first->SetAttribute(Attribute(ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_HBA"));
    shared_ptr<Gadget> second = Gadget::Make("second");
    // Set by hand because this gadget is never published.
    second->SetAttribute(Attribute(ATTR_NAME_UNIQUE_ID, "G:second"));

    Dump(*first);
    // A device without a type still gets an element, with an empty name.
    EXPECT_EQ(Dump(*second), "<>\n<Attribute ATTR_NAME_UNIQUE_ID=\"G:second\" />\n</>\n");
}

} // namespace
