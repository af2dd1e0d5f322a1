// The capability description of the enclosure-processor flash: products and
// SEPs that can be flashed below a controller or an adapter, and the
// single-SEP form.
#include "tests/operations/flash/sep/sep_flash_fixture.h"

#include "schema/enclosure/enclosure_devices.h"
#include "schema/host_bus_adapter.h"
#include "tests/sysmod/sender_test_support.h"

namespace {

using SepFlashTests::SepFlashFixture;
using Strings = std::vector<std::string>;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// One line per node: a class by its argument name (and its bounds when it
// has them), an instance by its value and flags (*default, +current).
void Describe(Core::Capability& node, const std::string& argument, const std::string& indent,
              Strings& lines) {
    // Walks the tree depth first and indents two blanks per level, so the lines show both order
    // and nesting. The root itself gets no line.
    for (auto it = node.InstancesBegin(); it != node.InstancesEnd(); ++it) {
        Core::Capability& child = **it;
        if (child.GetCapabilityName() == ATTR_NAME_CAPABILITY_CLASS) {
            std::string name = child.GetAttributeText(ATTR_NAME_ATTRIBUTE_NAME);
            std::string line = indent + "class " + name;
            // The minimum is read along with the maximum and printed as "0..2".
            if (child.HasAttribute(ATTR_NAME_MAXIMUM_VALUE)) {
                line += " " + child.GetAttributeText(ATTR_NAME_MINIMUM_VALUE) + ".." +
                        child.GetAttributeText(ATTR_NAME_MAXIMUM_VALUE);
            }
            lines.push_back(line);
            // The children of a class hold their value under the attribute the class names, so
            // that name is passed down.
            Describe(child, name, indent + "  ", lines);
        } else {
            std::string line = indent + "'" + child.GetAttributeText(argument) + "'";
            // The flags go by the attribute being present, not by its value.
            line += child.HasAttribute(ATTR_NAME_DEFAULT_VALUE) ? "*" : "";
            line += child.HasAttribute(ATTR_NAME_CURRENT_VALUE) ? "+" : "";
            lines.push_back(line);
            Describe(child, argument, indent + "  ", lines);
        }
    }
}

// Builds a fresh operation and capability for the device. An empty list means that the root has no
// children.
Strings Describe(Common::shared_ptr<Core::Device> device) {
    Operations::WriteFlashSEPFirmware operation;
    Common::shared_ptr<Core::Capability> root = operation.CreateCapability(device);
    Strings lines;
    Describe(*root, "", "", lines);
    return lines;
}

// The reset and hotplug choices with their defaults, shared by both forms: indented below a
// product on a controller, unindented for a single SEP.
const Strings kResetAndHotplug = {
    "class ATTR_NAME_RESET_SEP", "  'ATTR_VALUE_RESET_SEP_TRUE'", "  'ATTR_VALUE_RESET_SEP_FALSE'*",
    "class ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "  'ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE'*",
    "  'ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE'"};

// Takes at most count lines and stops at the end of the list, so a larger count does no harm.
Strings Indented(const Strings& lines, const std::string& indent, size_t count) {
    Strings out;
    for (size_t i = 0; i < count && i < lines.size(); ++i) {
        out.push_back(indent + lines[i]);
    }
    return out;
}

class SepCapability : public SepFlashFixture {};

// Version 1.19 counts as below 1.2, so the parts after the dot are not compared as the whole
// numbers 19 and 2. The next test shows 1.2 itself passing.
TEST_F(SepCapability, NoFlashableSepLeavesTheRootEmpty) {
    EXPECT_TRUE(Describe(device).empty());
    AddSep(5, "SEP-PRODUCT-02  ", 1, "1.19"); // below its 1.2 minimum
    Discover();
    EXPECT_TRUE(Describe(device).empty());
}

// SEP 5 fails its minimum, so its product is not offered as a whole, yet SEP 6 of the same product
// is still offered by id. The product of SEP 7 is offered whole, with the reset choices nested
// under it. The parallel bound of 2 matches the two SEPs that pass.
TEST_F(SepCapability, ControllerOffersWholeProductsAndEachPassingSep) {
    AddSep(5, "SEP-PRODUCT-02  ", 2, "1.19");
    AddSep(6, "SEP-PRODUCT-02  ", 1, "1.2");
    AddSep(7, "SEP-PRODUCT-06  ", 3, "1.00");
    Discover();
    Strings expected = {"class ATTR_NAME_PRODUCT_ID", "  'SEP-PRODUCT-06  '"};
    for (const std::string& line : Indented(kResetAndHotplug, "    ", kResetAndHotplug.size())) {
        expected.push_back(line);
    }
    Strings rest = {"  'UNKNOWN'",
                    "class ATTR_NAME_UNIQUE_ID",
                    "  '" + IdOf(6) + "'",
                    "  '" + IdOf(7) + "'",
                    "class ATTR_NAME_FIRMWARE_FILE_NAME",
                    "  ''*",
                    "class ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE 0..2",
                    "  '0'*",
                    "class ATTR_NAME_FLASH_TYPE",
                    "  'ATTR_VALUE_FLASH_TYPE_SERIAL'*+",
                    "  'ATTR_VALUE_FLASH_TYPE_PARALLEL'"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, Describe(device));

    // For a single SEP the product and id classes fall away. SEP 7 keeps the reset and hotplug
    // choices; SEP 6, of the other product, offers the file name alone.
    Strings single = {"class ATTR_NAME_FIRMWARE_FILE_NAME", "  ''*"};
    single.insert(single.end(), kResetAndHotplug.begin(), kResetAndHotplug.end());
    EXPECT_EQ(single, Describe(SepDevice(7)));
    EXPECT_EQ((Strings{"class ATTR_NAME_FIRMWARE_FILE_NAME", "  ''*"}), Describe(SepDevice(6)));
}

// Builds the tree by hand, without the fixture: root, adapter, SEP. In the expected lines
// 'UNKNOWN' follows straight after the reset choices, where the controller form has the hotplug
// class in between.
TEST(SepCapabilityBehindAdapter, ResetOptionsWithoutHotplug) {
    Common::shared_ptr<Core::Device> root = (new Schema::ModRoot())->GetSharedThis();
    Common::shared_ptr<Core::Device> adapter(
        new Schema::HostBusAdapter(SenderTests::Node("\\\\.\\Scsi2:", "3", "")));
    adapter->SetAttribute(Attribute(ATTR_NAME_ADAPTER_TYPE, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA));
    // The adapter is published under the root before the SEP is published under the adapter, so
    // the tree grows from the top down.
    Core::DevicePublisher::Publish(*root, adapter);
    Common::shared_ptr<Core::Device> sep(new Schema::SEP(
        SenderTests::Node("\\\\.\\Scsi2:", "3", "CSMI:3:5000C50012345678"), 1, "5000C50012345678"));
    // The product id keeps its trailing blanks, which also appear in the expected line.
    sep->SetAttribute(Attribute(ATTR_NAME_PRODUCT_ID, "SEP-PRODUCT-06  "));
    sep->SetAttribute(Attribute(ATTR_NAME_FIRMWARE_REVISION, "1.00"));
    Core::DevicePublisher::Publish(*adapter, sep);
    Strings lines = Describe(adapter);
    ASSERT_LE(5u, lines.size());
    EXPECT_EQ((Strings{"class ATTR_NAME_PRODUCT_ID", "  'SEP-PRODUCT-06  '",
                       "    class ATTR_NAME_RESET_SEP", "      'ATTR_VALUE_RESET_SEP_TRUE'",
                       "      'ATTR_VALUE_RESET_SEP_FALSE'*", "  'UNKNOWN'"}),
              Strings(lines.begin(), lines.begin() + 6));
}

} // namespace
