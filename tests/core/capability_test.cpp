/*
 * Tests the tree of nodes that describes an operation's arguments: a class node names an argument
 * and the instance nodes below it hold the values. An instance added to a class takes over the
 * argument's name and pushes out an earlier instance of the same value, while a plain root or
 * another instance simply appends it. Nodes are shared by pointer, so adding one can change the
 * object the caller holds. Removal compares pointers, whereas the finder compares attribute texts.
 */
#include "core/attributes/capability.h"

#include "core/constants/names.h"
#include "tests/core/test_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::shared_ptr;
using Core::Capability;
typedef std::vector<std::string> Texts;
typedef Common::pair<std::string, Core::AttributeValue> Attribute;

// Gives one line per attribute, sorted by name and not in the order of the constructor arguments.
Texts AttributeLines(Core::AttributeSource& set) {
    Texts lines;
    for (auto it = set.AttributesBegin(); it != set.AttributesEnd(); ++it) {
        lines.push_back(it->first + " = " + it->second.ToString());
    }
    return lines;
}

// The text of the attribute of each child, in order.
Texts ChildTexts(Capability& capability, const std::string& name) {
    // A child without the attribute adds an empty text, which looks the same as a child whose
    // value is empty.
    Texts texts;
    for (auto it = capability.InstancesBegin(); it != capability.InstancesEnd(); ++it) {
        texts.push_back((*it)->GetAttributeText(name));
    }
    return texts;
}

// Makes a new object on each call: equal in its attributes but different in identity, which the
// removal test depends on.
shared_ptr<Capability> RescanClass() {
    return shared_ptr<Capability>(new CapabilityClass(
        ATTR_NAME_BUS_RESCAN_TYPE, ATTR_VALUE_INSTANCE_TYPE_STRING, ATTR_VALUE_CARDINALITY_SINGLE,
        ATTR_VALUE_ACTION_ABSOLUTE, ATTR_VALUE_INSTANCE_RANGE_CLOSED));
}

// A flag that is false leaves its attribute out altogether; no "false" value is stored.
shared_ptr<Capability> Instance(const char* value, bool isDefault = false, bool isCurrent = false) {
    return shared_ptr<Capability>(new CapabilityInstance(value, isDefault, isCurrent));
}

TEST(CapabilityTest, KindsAndAttributesOfTheThreeClasses) {
    Capability root;
    EXPECT_EQ(root.GetCapabilityName(), "ATTR_NAME_CAPABILITY");
    // A plain node has neither attributes nor children.
    EXPECT_EQ(root.AttributesBegin(), root.AttributesEnd());
    EXPECT_EQ(root.InstancesBegin(), root.InstancesEnd());

    shared_ptr<Capability> rescan = RescanClass();
    EXPECT_EQ(rescan->GetCapabilityName(), "ATTR_NAME_CAPABILITY_CLASS");
    EXPECT_EQ(AttributeLines(*rescan),
              (Texts{"ATTR_NAME_ACTION = ATTR_VALUE_ACTION_ABSOLUTE",
                     "ATTR_NAME_ATTRIBUTE_NAME = ATTR_NAME_BUS_RESCAN_TYPE",
                     "ATTR_NAME_CARDINALITY = ATTR_VALUE_CARDINALITY_SINGLE",
                     "ATTR_NAME_INSTANCE_RANGE = ATTR_VALUE_INSTANCE_RANGE_CLOSED",
                     "ATTR_NAME_INSTANCE_TYPE = ATTR_VALUE_INSTANCE_TYPE_STRING"}));

    // Outside a class, an instance keeps its value under the general name
    // ATTR_NAME_CAPABILITY_INSTANCE.
    EXPECT_EQ(AttributeLines(*Instance("v", true, true)),
              (Texts{"ATTR_NAME_CAPABILITY_INSTANCE = v",
                     "ATTR_NAME_CURRENT_VALUE = ATTR_VALUE_CURRENT_VALUE_TRUE",
                     "ATTR_NAME_DEFAULT_VALUE = ATTR_VALUE_DEFAULT_VALUE_TRUE"}));
    EXPECT_EQ(AttributeLines(*Instance("v")), (Texts{"ATTR_NAME_CAPABILITY_INSTANCE = v"}));
    EXPECT_EQ(Instance("v")->GetCapabilityName(), "ATTR_NAME_CAPABILITY_INSTANCE");

    // An operation describes nothing unless it says otherwise.
    CoreTest::Probe probe;
    // The result is an empty plain node and not a null pointer, so a caller can walk it without a
    // special case.
    shared_ptr<Capability> none = probe.CreateCapability(CoreTest::Widget::Make("w"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCapabilityName(), "ATTR_NAME_CAPABILITY");
    EXPECT_EQ(none->InstancesBegin(), none->InstancesEnd());
}

TEST(CapabilityTest, AnInstanceAddedToAClassTakesItsArgumentNameAndEachValueIsListedOnce) {
    shared_ptr<Capability> rescan = RescanClass();
    shared_ptr<Capability> enabled = Instance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, true, false);
    rescan->AddCapability(enabled);
    // The object that was passed in has itself changed: its value now stands under the class's
    // argument name and the general name is gone.
    EXPECT_EQ(AttributeLines(*enabled),
              (Texts{"ATTR_NAME_BUS_RESCAN_TYPE = ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED",
                     "ATTR_NAME_DEFAULT_VALUE = ATTR_VALUE_DEFAULT_VALUE_TRUE"}));

    rescan->AddCapability(Instance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED));
    shared_ptr<Capability> again = Instance(ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, false, true);
    // Publishing follows the same rule as AddCapability. ALL_ENABLED is already listed, so the
    // older instance goes and the new one is put at the end, which turns enabled, disabled into
    // disabled, enabled.
    Core::CapabilityPublisher::PublishCapability(*rescan, again);
    EXPECT_EQ(
        ChildTexts(*rescan, ATTR_NAME_BUS_RESCAN_TYPE),
        (Texts{ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED, ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED}));
    // The pointer shows which of the two equal values stayed: the later one, with its own flags,
    // so the value is now marked as current and no longer as default.
    EXPECT_EQ((--rescan->InstancesEnd())->get(), again.get());

    // Empty values are values too.
    rescan->AddCapability(Instance(""));
    // The second empty value replaces the first, so the list grows by one entry and not by two.
    rescan->AddCapability(Instance(""));
    EXPECT_EQ(ChildTexts(*rescan, ATTR_NAME_BUS_RESCAN_TYPE),
              (Texts{ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED,
                     ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED, ""}));

    // Anywhere else an instance is only appended, its value kept as it is.
    Capability root;
    root.AddCapability(Instance("x"));
    root.AddCapability(Instance("x"));
    EXPECT_EQ(ChildTexts(root, ATTR_NAME_CAPABILITY_INSTANCE), (Texts{"x", "x"}));
    shared_ptr<Capability> nested = Instance("y");
    nested->AddCapability(Instance("z"));
    EXPECT_EQ(ChildTexts(*nested, ATTR_NAME_CAPABILITY_INSTANCE), (Texts{"z"}));
}

TEST(CapabilityTest, RemovalIsByIdentityAndTheFinderMatchesAttributeTexts) {
    shared_ptr<Capability> root(new Capability());
    shared_ptr<Capability> rescan = RescanClass();
    shared_ptr<Capability> file(new CapabilityClass(
        ATTR_NAME_FIRMWARE_FILE_NAME, ATTR_VALUE_INSTANCE_TYPE_FILE, ATTR_VALUE_CARDINALITY_SINGLE,
        ATTR_VALUE_ACTION_ABSOLUTE, ATTR_VALUE_INSTANCE_RANGE_OPEN));
    root->AddCapability(rescan);
    root->AddCapability(file);

    // Without any attribute to match, the finder answers with the first child.
    CapabilityInstanceFinder firstChild(root);
    EXPECT_EQ(firstChild.FindFirst().get(), rescan.get());

    CapabilityInstanceFinder byName(root);
    byName.AddAttribute(Attribute(ATTR_NAME_ATTRIBUTE_NAME, ATTR_NAME_FIRMWARE_FILE_NAME));
    EXPECT_EQ(byName.FindFirst().get(), file.get());
    // The same attribute name with another text: the search now gives rescan, so the earlier text
    // no longer ties it to file.
    byName.AddAttribute(Attribute(ATTR_NAME_ATTRIBUTE_NAME, ATTR_NAME_BUS_RESCAN_TYPE));
    EXPECT_EQ(byName.FindFirst().get(), rescan.get());
    CapabilityInstanceFinder missing(root);
    missing.AddAttribute(Attribute(ATTR_NAME_ATTRIBUTE_NAME, ATTR_NAME_UNIQUE_ID));
    // When nothing matches, the result is an empty pointer, which callers must test before use.
    EXPECT_FALSE(missing.FindFirst());

    // An equal but different object is not removed.
    shared_ptr<Capability> lookalike = RescanClass();
    root->RemoveCapability(lookalike);
    EXPECT_EQ(ChildTexts(*root, ATTR_NAME_ATTRIBUTE_NAME),
              (Texts{ATTR_NAME_BUS_RESCAN_TYPE, ATTR_NAME_FIRMWARE_FILE_NAME}));
    // Removal needs the very pointer that was added; the finder returns that same object, so it
    // can supply the pointer.
    root->RemoveCapability(rescan);
    EXPECT_EQ(ChildTexts(*root, ATTR_NAME_ATTRIBUTE_NAME), (Texts{ATTR_NAME_FIRMWARE_FILE_NAME}));
}

} // namespace
